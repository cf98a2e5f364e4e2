; The management objects' setup: puts sqldmo.dll in its folder and registers
; it as "SQLDMO.Application", unless that ProgID is already registered (a
; SQL Server client's own SQL-DMO is then used and left alone). The
; uninstaller undoes only what this setup did.
; makensis /DSQLDMO_DLL=<sqldmo.dll> /DOUTFILE=<setup.exe> /DVERSION=<x.y.z> setup-sqldmo.nsi

!ifndef SQLDMO_DLL | OUTFILE | VERSION
  !error "define SQLDMO_DLL, OUTFILE and VERSION"
!endif

!include LogicLib.nsh

Unicode true
Name "Quillorant SQL - SQLDMO"
OutFile "${OUTFILE}"
; 32-bit, as the installer and its COM server are: $PROGRAMFILES and the
; registry are the 32-bit views on 64-bit Windows.
InstallDir "$PROGRAMFILES\Sorvendale\SQLDMO"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Quillorant SQL - SQLDMO"
VIAddVersionKey "CompanyName" "Sorvendale"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "SQLDMO pour l'installation de Quillorant SQL"

!define PROGID "SQLDMO.Application"
!define CLSID "{10020100-E260-11CF-AE68-00AA004A34D5}"
; What this setup did, for its uninstaller.
!define STATE_KEY "Software\Sorvendale\SQLDMO Setup"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillorant SQLDMO"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "SQLDMO"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${STATE_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Quillorant SQL - SQLDMO"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Sorvendale"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  ReadRegStr $0 HKCR "${PROGID}\CLSID" ""
  ${If} $0 != ""
    DetailPrint "${PROGID} est déjà enregistré ($0) : il est conservé."
    WriteRegDWORD HKLM "${STATE_KEY}" "Registered" 0
  ${Else}
    File "/oname=sqldmo.dll" "${SQLDMO_DLL}"
    ClearErrors
    RegDLL "$INSTDIR\sqldmo.dll"
    ${If} ${Errors}
      Delete "$INSTDIR\sqldmo.dll"
      WriteRegDWORD HKLM "${STATE_KEY}" "Registered" 0
      Abort "sqldmo.dll n'a pas pu être enregistré."
    ${EndIf}
    WriteRegDWORD HKLM "${STATE_KEY}" "Registered" 1
  ${EndIf}
SectionEnd

Section "Uninstall"
  ReadRegDWORD $0 HKLM "${STATE_KEY}" "Registered"
  ${If} $0 == 1
    ; Unregistered only while the class is still this folder's library: a
    ; later registration by someone else stays.
    ReadRegStr $1 HKCR "CLSID\${CLSID}\InprocServer32" ""
    ${If} $1 == "$INSTDIR\sqldmo.dll"
      UnRegDLL "$INSTDIR\sqldmo.dll"
    ${Else}
      DetailPrint "${PROGID} est enregistré ailleurs ($1) : il est conservé."
    ${EndIf}
  ${EndIf}
  Delete "$INSTDIR\sqldmo.dll"
  DeleteRegKey HKLM "${STATE_KEY}"
  DeleteRegKey /ifempty HKLM "Software\Sorvendale"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; Last: the uninstaller runs from a copy of itself, so its folder's end is
  ; what tells a silent caller that it has finished.
  RMDir "$INSTDIR\.."
SectionEnd
