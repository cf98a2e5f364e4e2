// COM's client side on the workstation. A program identifier names a class
// in HKEY_CLASSES_ROOT: <ProgID>\CLSID gives its class identifier,
// CLSID\{...}\InprocServer32 the Windows path of the component library (a
// Linux shared object), which the loader opens. The library exports, with C
// linkage:
//
//   HRESULT DllGetClassObject(const CLSID* clsid, const IID* iid, void** out);
//   void DllAttachWorkstation(const char* hostRoot);   // optional
//
// The second one exists because a library carries its own copy of the
// platform: the loader tells it, before each creation, which workstation its
// host sees, so that both read the same registry. Every call that reaches the
// registry or the loader names its workstation.
#pragma once

#include "platform/core/automation.h"

namespace platform {

class Workstation;

// COM for the calling thread, as a single-threaded apartment. Counted:
// each successful call is paired with CoUninitialize.
HRESULT CoInitialize(void* reserved);
void CoUninitialize();

HRESULT CLSIDFromProgID(const AnsiString& progId, CLSID* clsid, const Workstation& ws);
// In-process servers only: a local server's registration is looked for but
// nothing here could start one.
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid,
                         void** object, const Workstation& ws);

// CreateOleObject: the ProgID's class created in-process or as a local
// server and asked for IDispatch. Raises EOleSysError naming what failed
// (COM not initialised, identifier not registered, class not registered,
// library missing, factory missing).
OleVariant CreateOleObject(const AnsiString& progId, const Workstation& ws);

// ---- registration, as regsvr32 writes it -----------------------------------

// HKCR\<ProgID>\CLSID = {clsid}; HKCR\CLSID\{clsid}\ProgID = ProgID;
// HKCR\CLSID\{clsid}\InprocServer32 default value = library (a Windows path
// or a bare name for the loader's search) and ThreadingModel "Apartment".
// One change of the hive: on error nothing is written. Raises Exception for
// a ProgID that cannot be a key name or an empty library.
void RegisterComponent(const AnsiString& progId, const CLSID& clsid, const AnsiString& library,
                       const Workstation& ws);
// Removes HKCR\<ProgID> and the class key it names. False when the ProgID
// is not registered.
bool UnregisterComponent(const AnsiString& progId, const Workstation& ws);

}  // namespace platform
