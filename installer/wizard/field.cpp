/*
 * Links the install-folder field to the rest of the wizard. Text leaves the field trimmed and as
 * UTF-8, and a folder from the picker passes through pickedInstallDir before it is written back.
 * The length check stands apart from the field: it takes any folder, so the update of an existing
 * installation uses it too.
 */
#include "wizard/field.h"
#include "setup/product.h"
#include "sys/api.h"
#include "sys/holders.h"
#include "sys/paths.h"
#include "sys/files.h"
#include "sys/text.h"
#include "uninstall/uninstall.h"
#include "wizard/state.h"
#include "wizard/wizard.h"

#include <algorithm>
#include <climits>
#include <vector>

// The buffer starts zeroed and is larger than the reported length, so the conversion stops at a
// NUL even if nothing was copied. No field gives an empty text.
std::string getEditText() {
    if (!wiz.pathEdit) return {};
    int n = w32::GetWindowTextLengthW(wiz.pathEdit);
    if (n < 0) n = 0;
    std::vector<wchar_t> buf(size_t(n) + 2, L'\0');
    w32::GetWindowTextW(wiz.pathEdit, buf.data(), n + 2);
    return trimSpace(toUtf8(std::wstring(buf.data())));
}

void setEditText(const std::string& text) {
    if (!wiz.pathEdit) return;
    w32::SetWindowTextW(wiz.pathEdit, utf16Ptr(text));
}

std::string pickedInstallDir(const std::string& folder) {
    if (foldEqual(lastElement(folder), productName)) return folder;
    return joinPath({folder, productName});
}

void browseFolder() {
    wchar_t displayName[MAX_PATH] = {};
    wchar_t path[MAX_PATH] = {};
    Utf16 title = utf16Ptr("选择安装文件夹");
    BROWSEINFOW browseInfoW{};
    browseInfoW.hwndOwner = wiz.mainWindow;
    browseInfoW.pidlRoot = nullptr;
    browseInfoW.pszDisplayName = displayName;
    browseInfoW.lpszTitle = title;
    browseInfoW.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    // The picker's common controls, which shell32 delay-loads by name: from the system folder only.
    sys::loadFromSystemFolder(L"comctl32.dll");
    CoMemHolder item;
    {
        DialogOpen open;
        item.reset(w32::SHBrowseForFolderW(&browseInfoW));
    }
    if (!item) return;
    if (!w32::SHGetPathFromIDListW(static_cast<PCIDLIST_ABSOLUTE>(item.get()), path)) return;
    std::string folder = toUtf8(std::wstring(path));
    if (folder.empty()) return;
    setEditText(pickedInstallDir(folder));
}

// The first bound is 247 and the second 258 less the longest name, so names above 11 units decide.
// With a longest name of 57, the folder may have 201.
size_t installDirLimit() {
    size_t longest = 0;
    auto take = [&](const std::string& name) { longest = std::max(longest, toWide(name).size()); };
    // Each number at its widest: a process id, a count of writes, a time in milliseconds, the last try.
    for (const char* name : {appExeName, uninstallerName}) {
        take(name);
        take(partialName(name, MAXDWORD, UINT_MAX));
    }
    take(asideName(MAXDWORD, ULLONG_MAX, asideTries - 1));
    // MAX_PATH counts the closing NUL; a folder leaves room below it for an 8.3 name.
    return std::min<size_t>(MAX_PATH - 12 - 1, MAX_PATH - 1 - 1 - longest);
}

std::string checkFolderLength(const std::string& folder) {
    const size_t limit = installDirLimit();
    // Counted in UTF-16 units after normalising, since the UTF-8 text has more bytes than Windows
    // counts characters.
    if (toWide(normalizePath(folder)).size() <= limit) return {};
    return "安装路径过长：最多 " + std::to_string(limit) + " 个字符。\n请选择较短的路径。";
}
