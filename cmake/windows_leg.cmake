# What the Windows leg builds: the parts of the program that have no back
# end of their own yet, each with its GoogleTest suite. The Qt back end, the
# emulator, the fuzzers and the kill tests stay Linux-only.
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

enable_testing()

add_library(quill_platform_core STATIC
    platform/text.cpp
    platform/component.cpp
    platform/regfile.cpp
)
target_include_directories(quill_platform_core PUBLIC ${PROJECT_SOURCE_DIR})

add_library(quill_settings_scrambling STATIC settings/password_scrambling.cpp)
target_link_libraries(quill_settings_scrambling PUBLIC quill_platform_core)

function(quill_add_windows_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QUILL_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
        TIMEOUT 300)
endfunction()

quill_add_windows_test(core_test
    SOURCES tests/platform/core/text_test.cpp tests/platform/registry/regfile_test.cpp
    LIBS quill_platform_core)
quill_add_windows_test(scrambling_test
    SOURCES tests/settings/scrambling_test.cpp
    LIBS quill_settings_scrambling)

# The Windows back end.
add_library(quill_platform_windows STATIC platform/windows/atomic_file.cpp)
target_link_libraries(quill_platform_windows PUBLIC quill_platform_core)

quill_add_windows_test(windows_backend_test
    SOURCES tests/platform/windows/atomic_file_test.cpp
    LIBS quill_platform_windows)
