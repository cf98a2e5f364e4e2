# Shared by the project's scripts: the Debian packages the project needs,
# installed when missing, and the one build in build/.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="$ROOT/build"
LOGS="$BUILD/logs"

# The scripts say one line a phase and keep each phase's whole output in
# build/logs/; QUILL_VERBOSE=1 (or a script's --verbose) shows everything.
verbose() { [[ "${QUILL_VERBOSE:-0}" == 1 ]]; }

# phase NAME TITLE COMMAND...: runs the command with its output in
# build/logs/NAME.log; on failure the log's last lines are shown.
phase() {
    local name="$1" title="$2"
    shift 2
    mkdir -p "$LOGS"
    local log="$LOGS/$name.log" rc start=$SECONDS
    if verbose; then
        echo "== $title"
        set +e
        ("$@") 2>&1 | tee "$log"
        rc=${PIPESTATUS[0]}
        set -e
        return "$rc"
    fi
    printf '%s ... ' "$title"
    # Not in a condition, so that errexit holds inside the command's functions.
    set +e
    (
        set -e
        "$@"
    ) >"$log" 2>&1 </dev/null
    rc=$?
    set -e
    if ((rc == 0)); then
        echo "done ($((SECONDS - start)) s)"
    else
        echo "FAILED (status $rc, full log: ${log#"$ROOT"/})"
        tail -n 40 "$log" | sed 's/^/  | /'
    fi
    return "$rc"
}

# suites NAME TITLE BUILD_DIR: one build's CTest suites; its summary is
# printed, and every failing test's output.
suites() {
    local name="$1" title="$2" dir="$3"
    mkdir -p "$LOGS"
    local log="$LOGS/$name.log" rc start=$SECONDS
    if verbose; then
        echo "== $title"
        ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
        return
    fi
    printf '%s ... ' "$title"
    set +e
    ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" >"$log" 2>&1 </dev/null
    rc=$?
    set -e
    if ((rc == 0)); then
        echo "done ($((SECONDS - start)) s)"
        sed -n '/tests passed/,$p' "$log"
    else
        echo "FAILED (full log: ${log#"$ROOT"/})"
        grep -v '^ *Start ' "$log"
    fi
    return "$rc"
}

QUILL_PACKAGES=(
    g++ cmake ninja-build pkg-config clang-format
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libgtest-dev libgmock-dev
    xvfb xauth xdotool x11-utils imagemagick openbox fonts-liberation2 libx11-dev
    unixodbc-dev unixodbc odbcinst tdsodbc freetds-bin python3
    libssl-dev
)

ensure_packages() {
    local missing=()
    for p in "${QUILL_PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    if ((${#missing[@]})); then
        echo "Installing: ${missing[*]}"
        local sudo=()
        if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

# The Windows leg: MinGW-w64's 32-bit posix-thread compilers, GoogleTest's
# sources to build with them, and Wine with its 32-bit loader; python3
# generates the window's control table, and the window tests draw on Xvfb;
# the end-to-end tests build the SQLDMO setup with NSIS.
QUILL_WINDOWS_PACKAGES=(
    g++-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev
    googletest wine wine64 wine32:i386 fonts-wine file python3 xvfb xauth
    # Wine's 32-bit odbc32 loads the host's libodbc.so.2, and that the
    # 32-bit FreeTDS driver.
    libodbc2:i386 tdsodbc:i386
    nsis
)

ensure_windows_packages() {
    local sudo=()
    if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        "${sudo[@]}" dpkg --add-architecture i386
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    fi
    local missing=()
    for p in "${QUILL_WINDOWS_PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    if ((${#missing[@]})); then
        echo "Installing: ${missing[*]}"
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

# The Windows leg's build: 32-bit, cross-built, its tests run under Wine.
BUILD_WIN="$ROOT/build-win"
build_windows() {
    if [[ ! -f "$BUILD_WIN/build.ninja" ]]; then
        cmake -S "$ROOT" -B "$BUILD_WIN" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
            -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-i686.cmake" \
            -DQUILL_LINUX_BIN_DIR="$BUILD/bin"
    fi
    cmake --build "$BUILD_WIN"
}

# The tests' build: debug, AddressSanitizer and UndefinedBehaviorSanitizer.
build_project() {
    if [[ ! -f "$BUILD/build.ninja" ]]; then
        cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILL_SANITIZE=ON
    fi
    cmake --build "$BUILD"
}

# LeakSanitizer's suppressions are built into the sanitized programs
# (cmake/lsan.supp): nothing to export for them.
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
