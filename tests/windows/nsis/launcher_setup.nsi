; The launcher's own per-user setup as its update starts it: silently, with /UPDATE and /R. It installs the new
; program over the old one and writes the launcher's uninstall entry with the new version. Before that it keeps
; the parameters it was started with as the value SetupParameters of HKEY_CURRENT_USER\Software\UNINSTALL_KEY,
; for the tests to read. Built by the Windows tests with
;   makensis -DVERSION=0.3.1 -DUNINSTALL_KEY=... -DPROCESS_NAME=Quorvex.exe -DPROGRAM=FILE -DOUTFILE=FILE \
;            launcher_setup.nsi
Unicode true
; The 64-bit stub: the tests' Wine runs 64-bit programs only.
Target amd64-unicode
RequestExecutionLevel user
SetCompressor zlib

!include FileFunc.nsh
!include LogicLib.nsh

!define ENTRY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${UNINSTALL_KEY}"

Name "${UNINSTALL_KEY}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${UNINSTALL_KEY}"

; As the app setups: without /S it ends at once instead of waiting for a user. What it does with /UPDATE and /R is
; its own affair; this one only keeps them.
Function .onInit
    ${IfNot} ${Silent}
        SetErrorLevel 2
        Quit
    ${EndIf}
FunctionEnd

Section
    ${GetParameters} $0
    WriteRegStr HKCU "Software\${UNINSTALL_KEY}" "SetupParameters" "$0"
    SetOutPath "$INSTDIR"
    File "/oname=${PROCESS_NAME}" "${PROGRAM}"
    WriteRegStr HKCU "${ENTRY}" "DisplayName" "${UNINSTALL_KEY}"
    WriteRegStr HKCU "${ENTRY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${ENTRY}" "InstallLocation" "$INSTDIR"
SectionEnd
