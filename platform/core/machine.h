// The Windows computer the program's logic runs on, as that logic asks for
// it: its registry, its files and folders under Windows paths, its name, the
// running executable and its automation objects. Each back end gives one
// machine, made at the program's entry and handed down from there.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/regfile.h"
#include "platform/core/text.h"
#include "platform/core/win_types.h"

namespace platform {

class OleVariant;

// A Windows error code as Advapi32 returns it (LSTATUS); registry.h names
// the ones the class library looks at.
using LSTATUS = std::int32_t;

// The machine's registry, key by key. A key is named by its root, one of the
// predefined keys (registry.h: HKEY_LOCAL_MACHINE...), and its path of names
// below it ("SOFTWARE\Quillorant"; "" is the root itself); names match
// without regard to case. Nothing stays open between calls. Each call
// returns 0 (ERROR_SUCCESS) or Windows' code for what it refused: 2
// (ERROR_FILE_NOT_FOUND) for a missing key or value, 5 (ERROR_ACCESS_DENIED)
// for rights this user does not have. A store that cannot be read or written
// at all (a damaged hive file) throws EOSError or RegFormatError naming it.
class RegistryStore {
  public:
    virtual ~RegistryStore() = default;

    // Whether the key opens with `access`, as RegOpenKeyExA; with `create`,
    // the key and its missing parents are made first, as RegCreateKeyExA.
    // A key exists for this user when it opens with rights to read it.
    virtual LSTATUS OpenKey(DWORD root, const AnsiString& path, DWORD access,
                            bool create) const = 0;
    // The value's type and data bytes (a text's in Windows-1252, its NUL
    // included as stored) and its name.
    virtual LSTATUS QueryValue(DWORD root, const AnsiString& path, const AnsiString& name,
                               RegValue& value) const = 0;
    // Stores the value in the existing key; an existing value keeps its name.
    virtual LSTATUS SetValue(DWORD root, const AnsiString& path, const RegValue& value) const = 0;
    // The key with all its subkeys; never a root itself.
    virtual LSTATUS DeleteKey(DWORD root, const AnsiString& path) const = 0;
    virtual LSTATUS DeleteValue(DWORD root, const AnsiString& path,
                                const AnsiString& name) const = 0;
    // The key's subkey or value names, in the store's order and their case.
    virtual LSTATUS KeyNames(DWORD root, const AnsiString& path,
                             std::vector<AnsiString>& names) const = 0;
    virtual LSTATUS ValueNames(DWORD root, const AnsiString& path,
                               std::vector<AnsiString>& names) const = 0;
};

class Machine {
  public:
    virtual ~Machine() = default;

    virtual const RegistryStore& Registry() const = 0;

    // The full Windows form of a path (drive, backslashes, "." and ".."
    // resolved, relative to the current folder); empty when it has none.
    virtual AnsiString ExpandFileName(const AnsiString& path) const = 0;
    // True when an entry of that name exists and is not a folder.
    virtual bool FileExists(const AnsiString& path) const = 0;
    virtual bool DirectoryExists(const AnsiString& path) const = 0;
    // Whether the existing folder may be written to, judged by its
    // attributes as Windows judges a read-only folder.
    virtual bool DirectoryWritable(const AnsiString& path) const = 0;
    // Creates the folder and its missing parents; false when it cannot.
    virtual bool ForceDirectories(const AnsiString& path) const = 0;

    // The file's bytes; nullopt when it does not exist. Raises EOSError
    // "Cannot read '<path>': <reason>" when it exists but cannot be read.
    virtual std::optional<std::string> ReadFile(const AnsiString& path) const = 0;
    // One read-modify-write of a file shared with other processes: `change`
    // gets the bytes (nullopt for a missing file) and gives the new ones, or
    // nullopt to leave the file. Updates of the files of one folder are
    // serialised by a lock on that folder, so `change` must not update
    // another file of it. The new bytes replace the file atomically, keeping
    // its attributes; the folder is never created. Raises EOSError "Cannot
    // write '<path>': <reason>", the file then being as it was; an exception
    // from `change` leaves it untouched.
    virtual void UpdateFile(
        const AnsiString& path,
        const std::function<std::optional<std::string>(const std::optional<std::string>&)>& change)
        const = 0;

    // As GetComputerNameA: FALSE when the name cannot be had or the buffer is
    // too small (*size is then the length needed, NUL included); on success
    // *size is the length without the NUL.
    virtual BOOL GetComputerNameA(char* buffer, DWORD* size) const = 0;
    // The running executable's full Windows path.
    virtual AnsiString ExecutableFileName() const = 0;
    // CreateOleObject: the ProgID's class, asked for IDispatch. Raises
    // EOleSysError naming what failed.
    virtual OleVariant CreateOleObject(const AnsiString& progId) const = 0;
};

}  // namespace platform
