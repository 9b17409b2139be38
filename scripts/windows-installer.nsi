; The per-user Windows installer of one edition, made by scripts/package with
; Debian's NSIS (makensis) from a Windows installation folder:
;
;   makensis -DNAME="Lumarch Stargaze" -DID=lumarch-watch -DEXE=Lumarch-Watch.exe
;            -DSCREEN_SAVER="Lumarch Stargaze.scr" -DVERSION=0.9.3 -DVERSION_NUMBERS=0.9.3.0
;            -DSOURCE=FOLDER -DOUT=SETUP.exe [-DSIGN="COMMAND"] windows-installer.nsi
;
; No administrator rights: everything goes to the user's own places. The
; product folder is %LOCALAPPDATA%\Programs\NAME, with the uninstaller in it and
; the installation in its "app" folder, which a self-update replaces whole
; (its backups stay beside it, inside the product folder). Apps & features
; lists it under the user's Uninstall key, named ID as the program names its
; own entries. /S installs and uninstalls silently (keeping the preferences).
; SIGN, when given, is a command that signs the file "%1" in place: the
; installer and the uninstaller are signed as they are made.

; A 64-bit installer, as Lumarch is a 64-bit program.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define PUBLISHER "Duskline"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${ID}"
!define APP "$INSTDIR\app"

Name "${NAME}"
OutFile "${OUT}"
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
; An upgrade goes where the last installation went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${NAME} ${VERSION}"

!ifdef SIGN
  !finalize '${SIGN}'
  !uninstfinalize '${SIGN}'
!endif

VIProductVersion "${VERSION_NUMBERS}"
VIFileVersion "${VERSION_NUMBERS}"
VIAddVersionKey /LANG=1033 "ProductName" "Lumarch"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${NAME} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright © ${PUBLISHER}"
VIAddVersionKey /LANG=1033 "OriginalFilename" "${NAME} setup.exe"

!define MUI_ICON "${SOURCE}\assets\icon.ico"
!define MUI_UNICON "${SOURCE}\assets\icon.ico"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "${APP}\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Open ${NAME}"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Every running copy of this edition ends first (the program and its screen
; saver), so that no file of the old installation is held open.
!macro CLOSE_RUNNING
  DetailPrint "Closing ${NAME} if it is running"
  nsExec::Exec 'taskkill.exe /F /IM "${EXE}"'
  Pop $0
  nsExec::Exec 'taskkill.exe /F /IM "${SCREEN_SAVER}"'
  Pop $0
  Sleep 500
!macroend

Section "Install"
  !insertmacro CLOSE_RUNNING
  ; An upgrade replaces the installation whole; the preferences live apart,
  ; under the user's application data, and stay.
  ${If} ${FileExists} "${APP}\BUILD-INFO.json"
    DetailPrint "Replacing the installed version"
    RMDir /r "${APP}"
  ${EndIf}
  SetOutPath "${APP}"
  File /r "${SOURCE}\*.*"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ; The Start-menu shortcut, as the program itself keeps it.
  CreateShortCut "$SMPROGRAMS\${NAME}.lnk" "${APP}\${EXE}" "" "${APP}\${EXE}" 0 SW_SHOWNORMAL "" "${NAME}"

  ; Apps & features.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "${APP}\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ; Silently, the preferences stay; otherwise the user says.
  StrCpy $1 ""
  MessageBox MB_YESNO|MB_ICONQUESTION \
    "Keep your Lumarch preferences?$\r$\n$\r$\nChoose No to remove them too (the preferences, the log and downloaded updates)." \
    /SD IDYES IDYES keep
  StrCpy $1 " --purge"
  keep:
  !insertmacro CLOSE_RUNNING
  ; The program takes itself off the desktop: its shortcut, its start at log-in,
  ; its place as the Windows screen saver and, when asked, the preferences.
  ${If} ${FileExists} "${APP}\${EXE}"
    nsExec::ExecToLog '"${APP}\${EXE}" --uninstall$1'
    Pop $0
  ${EndIf}
  Delete "$SMPROGRAMS\${NAME}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; What the installer and the updates put in the product folder, and nothing
  ; else (the user may have chosen a folder that holds more): the installation,
  ; the update's folders beside it ("app.backup-…", "app.update-…"), this
  ; uninstaller; then the folder itself if that emptied it.
  RMDir /r "${APP}"
  FindFirst $2 $3 "$INSTDIR\app.*"
  ${DoWhile} $3 != ""
    RMDir /r "$INSTDIR\$3"
    FindNext $2 $3
  ${Loop}
  FindClose $2
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
