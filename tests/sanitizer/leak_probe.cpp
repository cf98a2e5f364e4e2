// A sanitized program that, with "leak", loses an allocation of its own
// before ending with status 0: LeakSanitizer must still report it and fail
// the run, whatever suppressions the build carries.
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Out of line, so that the report names it and no live frame keeps the
// pointer.
[[gnu::noinline]] void LeakOurOwn() {
    void* block = std::malloc(4321);
    std::memset(block, 0x5A, 4321);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "leak") {
        LeakOurOwn();
    }
    return 0;
}
