// Compiled into the sanitized programs that use ODBC (engine/CMakeLists.txt).
// LeakSanitizer crashes at the exit scanning the thread-local storage of a
// library that was unloaded during the run: unixODBC unloads the FreeTDS
// driver at each disconnect, and with it the libraries of its encryption and
// Kerberos that hold such storage. Kept loaded for the whole run, their
// storage stays valid.
#include <dlfcn.h>

#include <initializer_list>

namespace {

__attribute__((constructor)) void KeepTheDriversTlsLibrariesLoaded() {
    for (const char* name : {"libgnutls.so.30", "libp11-kit.so.0", "libcom_err.so.2"}) {
        dlopen(name, RTLD_LAZY | RTLD_GLOBAL | RTLD_NODELETE);
    }
}

}  // namespace
