; The player's installer: a per-user install of the launcher with no elevation, a Start menu
; shortcut, an entry in "Apps and features" and an uninstaller that keeps the player's data
; folder (the game and its saves) unless the player asks for it to go too.
;
; Built by scripts/lib/make-windows-installer, which passes:
;   LAUNCHER_EXE  the launcher to install (stripped, signed when the build signs)
;   LICENSES_DIR  the licences of what is linked into it
;   LICENSE_DELETES  a file of Delete lines, one per licence file in LICENSES_DIR by name
;   ICON_FILE     the application icon
;   VERSION       the project's version, three numbers
;   OUTFILE       where the installer goes
;   SIGN_COMMAND  (optional) a command that signs the file it is given in place; makensis runs
;                 it on the uninstaller before packing it and on the finished installer
;   STARTER_EXE   (optional) the starter: then the install is one that updates itself, the
;                 starter as the program the shortcut runs, LAUNCHER_EXE in
;                 versions\<LAUNCHER_VERSION>\ and the pointer "active" naming that version
;   LAUNCHER_VERSION  the version LAUNCHER_EXE carries (with STARTER_EXE)
; 64-bit like the launcher: a 64-bit Windows runs it natively, and wine64 alone runs it in the tests.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include Sections.nsh

!define PRODUCT "Kelvarin Launcher"
!define PROGRAM "kelvarin-launcher.exe"
; The per-user uninstall key: "Apps and features" lists it without administrator rights.
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KelvarinLauncher"
; The launcher's data folder (the game, its saves, version.md5), in the roaming profile.
!define DATA_FOLDER "$APPDATA\Kelvarin"
; The launcher downloads the package into the player's temporary folder under this name, with
; the part and resume record beside it while a download is unfinished.
!define DOWNLOADED_PACKAGE "$TEMP\test.zip"
; ... and a launcher update under this one.
!define DOWNLOADED_LAUNCHER "$TEMP\kelvarin-launcher-update.zip"
; What the launcher's self-update keeps in the install folder beside the versions: its pointer,
; the pointer's next copy while it is written, and the lock of the one launcher updating it.
!define POINTER "$INSTDIR\active"
!define UPDATE_LOCK "$INSTDIR\.kelvarin-lock"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "CompanyName" "Kelvarin"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Kelvarin"

!ifdef SIGN_COMMAND
  ; The uninstaller is signed before it is packed into the installer, the installer last.
  !uninstfinalize '${SIGN_COMMAND} "%1"' = 0
  !finalize '${SIGN_COMMAND} "%1"' = 0
!endif

!define MUI_ICON "${ICON_FILE}"
!define MUI_UNICON "${ICON_FILE}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!define MUI_COMPONENTSPAGE_TEXT_TOP "${PRODUCT} will be removed. Your game and its saves stay unless you tick the box."
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Install"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
!ifdef STARTER_EXE
  File "/oname=${PROGRAM}" "${STARTER_EXE}"
  SetOutPath "$INSTDIR\versions\${LAUNCHER_VERSION}"
  File "/oname=${PROGRAM}" "${LAUNCHER_EXE}"
  ; Written whole, then moved into place: the starter reads the old pointer or this one.
  FileOpen $0 "${POINTER}.new" w
  FileWrite $0 "kelvarin-launcher-pointer 1$\nactive=${LAUNCHER_VERSION}$\nserial=0$\nprevious=$\n"
  FileWrite $0 "previous_serial=0$\nfailed_starts=0$\ngood_starts=0$\nrefused= 0$\n"
  FileClose $0
  Delete "${POINTER}"
  Rename "${POINTER}.new" "${POINTER}"
!else
  File "/oname=${PROGRAM}" "${LAUNCHER_EXE}"
!endif
  SetOutPath "$INSTDIR\licenses"
  File "${LICENSES_DIR}\*.txt"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\${PROGRAM}$\",0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Kelvarin"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\uninstall.exe$\""
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\uninstall.exe$\" /S"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Removes what the installer wrote, file by file and by name: the install folder may have been
; chosen where the player keeps files of their own, a licenses folder among them. A folder goes
; only when nothing else is in it.
Section "-un.Program"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\${PROGRAM}"
  ; Every version the launcher fetched for itself, and what its updates keep.
  RMDir /r "$INSTDIR\versions"
  Delete "${POINTER}"
  Delete "${POINTER}.new"
  Delete "${UPDATE_LOCK}"
  Delete "${DOWNLOADED_LAUNCHER}"
  Delete "${DOWNLOADED_LAUNCHER}.part"
  Delete "${DOWNLOADED_LAUNCHER}.resume"
  !include "${LICENSE_DELETES}"
  RMDir "$INSTDIR\licenses"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; Unticked by default, so a player keeps the game and its saves; a silent uninstall removes the
; data folder only when given /REMOVEDATA.
Section /o "un.Also remove my game data (the game and its saves)" SectionGameData
  SetShellVarContext current
  RMDir /r "${DATA_FOLDER}"
  Delete "${DOWNLOADED_PACKAGE}"
  Delete "${DOWNLOADED_PACKAGE}.part"
  Delete "${DOWNLOADED_PACKAGE}.resume"
SectionEnd

Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SectionGameData}
  ${EndIf}
FunctionEnd
