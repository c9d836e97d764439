; A small app's per-user setup, as a publisher would build it with NSIS: it installs the app's program into the
; user's own program folder, writes the app's uninstall entry under HKEY_CURRENT_USER and an uninstaller that
; removes both again. Built by the Windows tests with
;   makensis -DVERSION=1.0.0 -DUNINSTALL_KEY=... -DPROCESS_NAME=App.exe -DPROGRAM=FILE -DOUTFILE=FILE app_setup.nsi
Unicode true
; The 64-bit stub: the tests' Wine runs 64-bit programs only.
Target amd64-unicode
RequestExecutionLevel user
SetCompressor zlib

!include LogicLib.nsh

!define ENTRY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${UNINSTALL_KEY}"

Name "${UNINSTALL_KEY}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${UNINSTALL_KEY}"

; Without /S the setup would show its pages and wait for a user that no test provides; it ends at once instead,
; with the code that NSIS gives an aborted setup.
Function .onInit
    ${IfNot} ${Silent}
        SetErrorLevel 2
        Quit
    ${EndIf}
FunctionEnd

Section
    SetOutPath "$INSTDIR"
    File "/oname=${PROCESS_NAME}" "${PROGRAM}"
    FileOpen $0 "$INSTDIR\version.txt" w
    FileWrite $0 "${VERSION}"
    FileClose $0
    WriteUninstaller "$INSTDIR\uninstall.exe"
    WriteRegStr HKCU "${ENTRY}" "DisplayName" "${UNINSTALL_KEY}"
    WriteRegStr HKCU "${ENTRY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${ENTRY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${ENTRY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${ENTRY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
SectionEnd

; NSIS' uninstaller copies itself into the temporary folder, starts the copy and ends at once; the copy removes
; the app. It waits a second first, so that the entry is surely still there when the uninstaller the launcher
; started has ended.
Section Uninstall
    Sleep 1000
    Delete "$INSTDIR\${PROCESS_NAME}"
    Delete "$INSTDIR\version.txt"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${ENTRY}"
SectionEnd
