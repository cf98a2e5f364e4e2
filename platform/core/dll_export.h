// A function a library exports by name, with C linkage, for GetProcAddress
// (or dlsym) to find. The libraries build with hidden visibility, so only
// what is marked here is seen from outside.
#pragma once

#if defined(_WIN32)
#define QUILL_DLL_EXPORT extern "C" __declspec(dllexport)
#else
#define QUILL_DLL_EXPORT extern "C" __attribute__((visibility("default")))
#endif
