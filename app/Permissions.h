// Input permissions, the boot-page choice and the boot page's bindings. UI thread.
#pragma once

#include <string>

struct Webview;

// True when Accessibility is in force and the event tap runs; starts the tap when it is not
// running yet and records a first grant in "macpermissions.txt".
bool InputReady();
// True when "macpermissions.txt" holds this application's grant line exactly.
bool AccessibilityWasGrantedBefore();

// The first page of the main window: "" for the main page, else the boot mode ("update",
// "reset" or "permissions"). webKitMajor is MacWebKitMajorVersion(); the two checks are made
// only when they are needed, in the order above (InputReady may start the tap).
std::string ChooseFirstPage(int webKitMajor);

// {"accessibility":A,"input":I,"ready":R}.
std::string BindPlmMacPermissionStatus();
// "accessibility" or "input": asks for the permission and opens its settings pane. -> ""
std::string BindPlmMacRequestPermission(const std::string& arg);
// Shows a native alert with the message in a later turn of w's loop. -> "" at once.
std::string BindPlmMacAlert(Webview* w, const std::string& arg);
std::string BindPlmMacOpenSoftwareUpdate();
// When input is ready, loads the main page into w in a later turn of its loop and brings the
// main window to the front. -> ""
std::string BindPlmMacContinue(Webview* w);
// "docs" or "discord": opens the documentation or community page. -> ""
std::string BindOpenLink(const std::string& arg);
