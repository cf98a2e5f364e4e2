// REGEDIT4 texts, as the hive file and `workstation reg import` read them: a
// text is refused with a RegFormatError that names a line of it, or its tree
// exports to a canonical text that reads back to the same tree and text; an
// import of it into a hive (its own tree, or one like a workstation's) leaves
// a hive that exports and reads back the same.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/core/regfile.h"

namespace {

using platform::RegChange;
using platform::RegFormatError;
using platform::RegKey;
using platform::RegValue;
using quillfuzz::Require;

// A hive like the ones the installer meets, so that deletions and merges of
// the input reach keys and values that are there.
constexpr std::string_view kHive =
    "REGEDIT4\r\n\r\n"
    "[HKEY_LOCAL_MACHINE]\r\n@=\"root\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\SQLDMO.Application]\r\n@=\"SQLDMO\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\MSSQLServer\\Client\\ConnectTo]\r\n"
    "\"POSTE\"=\"DBMSSOCN,127.0.0.1,1433\"\r\n\"DSQUERY\"=\"DBNETLIB\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quillorant\\SQLDMO]\r\n"
    "\"BrowseTargets\"=\"127.0.0.1:1434\"\r\n\"TimeoutMs\"=dword:000003e8\r\n"
    "\"Bin\"=hex:00,01,ff\r\n\"Multi\"=hex(7):61,00,62,00,00\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName]\r\n"
    "\"ComputerName\"=\"POSTE\"\r\n\r\n";

// The physical lines of a text, as the reader numbers them.
int LineCount(std::string_view text) {
    int lines = 0;
    for (char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    if (!text.empty() && text.back() != '\n') {
        ++lines;
    }
    return lines;
}

// The export writes the default value first; the order of the rest, and
// every name's case, are kept.
std::vector<const RegValue*> ExportOrder(const RegKey& key) {
    std::vector<const RegValue*> values;
    for (bool isDefault : {true, false}) {
        for (const RegValue& v : key.Values()) {
            if (v.name.empty() == isDefault) {
                values.push_back(&v);
            }
        }
    }
    return values;
}

bool SameTree(const RegKey& a, const RegKey& b) {
    if (a.Name() != b.Name() || a.Values().size() != b.Values().size() ||
        a.SubKeys().size() != b.SubKeys().size()) {
        return false;
    }
    const auto va = ExportOrder(a);
    const auto vb = ExportOrder(b);
    for (std::size_t i = 0; i < va.size(); ++i) {
        if (!(*va[i] == *vb[i])) {
            return false;
        }
    }
    for (std::size_t i = 0; i < a.SubKeys().size(); ++i) {
        if (!SameTree(*a.SubKeys()[i], *b.SubKeys()[i])) {
            return false;
        }
    }
    return true;
}

std::string Export(const RegKey& tree, const char* what) {
    try {
        return platform::WriteRegText(tree);
    } catch (const platform::Exception&) {
        Require(false, what);
        throw;
    }
}

RegKey Reread(std::string_view text, const char* what) {
    try {
        return platform::ParseRegTree(text);
    } catch (const RegFormatError&) {
        Require(false, what);
        throw;
    }
}

// The hive after an import must be one the next Load reads as it was written.
void CheckStable(const RegKey& hive) {
    const std::string text = Export(hive, "an imported hive can be exported");
    const RegKey again = Reread(text, "an imported hive's export reads back");
    Require(SameTree(again, hive), "an imported hive reads back to the same tree");
    Require(Export(again, "a reread hive exports") == text, "an imported hive exports the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = quillfuzz::Bytes(data, size);
    std::vector<RegChange> changes;
    try {
        changes = platform::ParseRegText(text, "fuzz.reg");
    } catch (const RegFormatError& e) {
        const int lines = LineCount(text);
        Require(e.Line() >= 1 && e.Line() <= (lines > 0 ? lines : 1),
                "a refused text names one of its lines");
        Require(e.Message().starts_with("fuzz.reg: line "), "a refusal names the file");
        return 0;
    }

    RegKey tree;
    platform::ApplyRegChanges(tree, changes);
    const std::string canonical = Export(tree, "a parsed tree can be exported");
    Require(Export(platform::ParseRegTree(text), "a read tree can be exported") == canonical,
            "reading a text gives the tree its changes make");

    const RegKey reread = Reread(canonical, "the canonical export reads back");
    Require(SameTree(reread, tree), "the canonical export reads back to the same tree");
    Require(Export(reread, "a reread tree exports") == canonical,
            "the canonical export reads back to the same text");

    // Imported again into its own tree: [-KEY] and "name"=- now find what
    // they delete.
    RegKey own = Reread(canonical, "the canonical export reads back");
    platform::ApplyRegChanges(own, changes);
    CheckStable(own);

    RegKey hive = Reread(kHive, "the sample hive reads");
    platform::ApplyRegChanges(hive, changes);
    CheckStable(hive);
    return 0;
}
