// The folder picker through the system's real dialog: Browse opens it over the wizard, a confirmed
// choice lands in the folder field with the product folder appended (unless the folder already has
// that name), and Cancel leaves the field as it was.
#include "driver/driver.h"

#include <commctrl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <vector>

using namespace drv;

namespace {

// Memory inside the installer's process, for messages whose arguments are pointers.
struct RemoteBlock {
    HANDLE process;
    void* at = nullptr;
    RemoteBlock(HANDLE p, size_t size) : process(p) {
        at = VirtualAllocEx(p, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    }
    ~RemoteBlock() {
        if (at) VirtualFreeEx(process, at, 0, MEM_RELEASE);
    }
    RemoteBlock(const RemoteBlock&) = delete;
    RemoteBlock& operator=(const RemoteBlock&) = delete;
    bool write(size_t offset, const void* data, size_t size) const {
        return WriteProcessMemory(process, static_cast<char*>(at) + offset, data, size, nullptr);
    }
    bool read(size_t offset, void* data, size_t size) const {
        return ReadProcessMemory(process, static_cast<char*>(at) + offset, data, size, nullptr);
    }
    LPARAM address(size_t offset = 0) const { return LPARAM(static_cast<char*>(at) + offset); }
};

LRESULT sendTo(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR r = 0;
    SendMessageTimeoutW(w, message, wParam, lParam, SMTO_NORMAL, 10000, &r);
    return LRESULT(r);
}

std::wstring className(HWND w) {
    wchar_t cls[64] = {};
    GetClassNameW(w, cls, 64);
    return cls;
}

std::vector<HWND> children(HWND parent) {
    std::vector<HWND> out;
    EnumChildWindows(
        parent,
        [](HWND w, LPARAM lp) {
            reinterpret_cast<std::vector<HWND>*>(lp)->push_back(w);
            return TRUE;
        },
        LPARAM(&out));
    return out;
}

HWND childOfClass(HWND parent, const wchar_t* cls) {
    for (HWND w : children(parent))
        if (className(w) == cls) return w;
    return nullptr;
}

// Every control of the dialog with its class, id, visibility and text, for failure messages.
std::string describe(HWND dialog) {
    std::string out;
    for (HWND w : children(dialog))
        out += "\n  " + utf8(className(w)) + " id " + std::to_string(GetDlgCtrlID(w)) +
               (IsWindowVisible(w) ? " visible" : " hidden") + " \"" + utf8(windowText(w)) + "\"";
    return out;
}

// The text of the tree's selected item, read through a TVITEMW in the installer's process.
std::wstring selectedItemText(HANDLE process, HWND tree) {
    auto item = HTREEITEM(sendTo(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    if (!item) return {};
    const size_t units = 260;
    RemoteBlock block(process, sizeof(TVITEMW) + units * sizeof(wchar_t));
    if (!block.at) return {};
    TVITEMW tv{};
    tv.mask = TVIF_TEXT;
    tv.hItem = item;
    tv.pszText = reinterpret_cast<wchar_t*>(block.address(sizeof(TVITEMW)));
    tv.cchTextMax = int(units);
    std::vector<wchar_t> text(units, L'\0');
    if (!block.write(0, &tv, sizeof tv) || !block.write(sizeof tv, text.data(), units * sizeof(wchar_t)))
        return {};
    sendTo(tree, TVM_GETITEMW, 0, block.address());
    block.read(sizeof tv, text.data(), units * sizeof(wchar_t));
    text.back() = L'\0';
    return text.data();
}

// The picker lets a person pick a folder in its tree; the dialog's own selection message does the same
// from outside (the path string has to live in the installer's process). The dialog fills its tree and
// selects its root once it is up, which can undo an early selection: repeat until the tree's selected
// item shows the folder's name.
bool chooseFolder(HANDLE process, HWND dialog, const std::wstring& folder, const std::wstring& shown) {
    size_t bytes = (folder.size() + 1) * sizeof(wchar_t);
    RemoteBlock block(process, bytes);
    if (!block.at || !block.write(0, folder.c_str(), bytes)) return false;
    HWND tree = childOfClass(dialog, L"SysTreeView32");
    return waitFor(
        [&] {
            sendTo(dialog, BFFM_SETSELECTIONW, TRUE, block.address());
            return selectedItemText(process, tree).find(shown) != std::wstring::npos;
        },
        10000);
}

struct Wizard {
    Profile profile;
    Proc proc;
    HWND window = nullptr;
};

// The installer on its folder page, with the field shown.
void openFolderPage(Wizard& wz) {
    wz.proc = start({{}, {}, wz.profile.env()});
    wz.window = waitWizard(wz.proc);
    ASSERT_TRUE(wz.window) << "no wizard window";
    clickNext(wz.window);
    ASSERT_TRUE(waitFor([&] { return fieldVisible(wz.window); })) << "the folder page did not come";
}

// Browse, as a person clicks it; the picker that it opens.
HWND openPicker(const Wizard& wz) {
    clickBrowse(wz.window);
    HWND dialog = nullptr;
    waitFor([&] { return (dialog = findPicker(wz.proc.pid)) != nullptr; });
    return dialog;
}

// Presses one of the dialog's buttons and waits until the dialog has gone and the wizard is idle again.
void press(const Wizard& wz, HWND dialog, int id) {
    HWND button = GetDlgItem(dialog, id);
    if (button)
        PostMessageW(button, BM_CLICK, 0, 0);
    else
        PostMessageW(dialog, WM_COMMAND, id, 0);
    EXPECT_TRUE(waitFor([&] { return !IsWindow(dialog); })) << "the picker stayed open";
    sync(wz.window);
}

} // namespace

TEST(Picker, OpensOverTheWizardAsTheNewStyleTreeWithItsTitle) {
    Wizard wz;
    const std::wstring tools = wz.profile.root.path + L"\\picks\\Tools";
    makeDirs(tools);
    ASSERT_NO_FATAL_FAILURE(openFolderPage(wz));
    // The field names a folder that exists; the picker still starts at the top of its tree.
    writeField(wz.window, tools);
    HWND dialog = openPicker(wz);
    ASSERT_TRUE(dialog) << "Browse opened no picker";
    std::string controls = describe(dialog);
    HWND tree = childOfClass(dialog, L"SysTreeView32");
    HTREEITEM caret = nullptr;
    waitFor([&] { return (caret = HTREEITEM(sendTo(tree, TVM_GETNEXTITEM, TVGN_CARET, 0))) != nullptr; },
            5000);
    sync(dialog);
    caret = HTREEITEM(sendTo(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    auto root = HTREEITEM(sendTo(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
    EXPECT_TRUE(root);
    EXPECT_TRUE(!caret || caret == root)
        << "the picker opened at \"" << utf8(selectedItemText(wz.proc.handle, tree)) << "\"";
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), wz.window) << "the picker is not owned by the wizard";
    EXPECT_FALSE(IsWindowEnabled(wz.window)) << "the wizard takes clicks while the picker is open";
    bool titled = false, textBox = false;
    for (HWND w : children(dialog)) {
        if (windowText(w) == L"选择安装文件夹") titled = true;
        if (className(w) == L"Edit" && IsWindowVisible(w)) textBox = true;
    }
    EXPECT_TRUE(titled) << "no control shows the title" << controls;
    EXPECT_FALSE(textBox) << "the picker offers a text box" << controls;
    EXPECT_EQ(GetWindowLongW(dialog, GWL_STYLE) & WS_THICKFRAME, LONG(WS_THICKFRAME))
        << "the picker is not the resizable one" << controls;
    press(wz, dialog, IDCANCEL);
}

TEST(Picker, ConfirmedFolderIsWrittenWithTheProductFolderAppended) {
    struct Case {
        const char* name;
        std::wstring pick;  // the folder chosen in the tree
        std::wstring shown; // part of its item's text in the tree
        std::wstring field; // what the field holds afterwards
    };
    Wizard wz;
    const std::wstring base = wz.profile.root.path + L"\\picks";
    const Case cases[] = {
        {"plain folder", base + L"\\Tools", L"Tools", base + L"\\Tools\\Meterlyn"},
        {"named like the product in capitals", base + L"\\METERLYN", L"METERLYN", base + L"\\METERLYN"},
        {"named like the product in mixed case", base + L"\\Apps\\mEtErLyN", L"mEtErLyN",
         base + L"\\Apps\\mEtErLyN"},
        {"name that only begins like the product", base + L"\\Meterlyn-old", L"Meterlyn-old",
         base + L"\\Meterlyn-old\\Meterlyn"},
        {"Chinese name with a blank", base + L"\\工具 文件夹", L"工具 文件夹",
         base + L"\\工具 文件夹\\Meterlyn"},
        {"drive root", L"C:\\", L"(C:)", L"C:\\Meterlyn"},
    };
    for (const Case& c : cases)
        if (c.pick.size() > 3) makeDirs(c.pick);
    ASSERT_NO_FATAL_FAILURE(openFolderPage(wz));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Something else in the field first, so a choice that writes nothing cannot pass.
        writeField(wz.window, L"D:\\before\\" + wide(c.name));
        HWND dialog = openPicker(wz);
        ASSERT_TRUE(dialog) << "Browse opened no picker";
        ASSERT_TRUE(chooseFolder(wz.proc.handle, dialog, c.pick, c.shown))
            << "the tree did not select " << utf8(c.pick) << describe(dialog);
        press(wz, dialog, IDOK);
        waitFor([&] { return readField(wz.window) == c.field; }, 5000);
        EXPECT_EQ(utf8(readField(wz.window)), utf8(c.field));
        EXPECT_TRUE(fieldVisible(wz.window)) << "the field went away";
    }
}

TEST(Picker, CancelLeavesTheFieldAsItWas) {
    struct Case {
        const char* name;
        std::wstring edit; // typed into the field before Browse; empty: the field keeps its default
    };
    const Case cases[] = {
        {"default folder", L""},
        {"edited folder, blanks kept", L"  E:\\编辑过的\\Meterlyn  "},
    };
    Wizard wz;
    const std::wstring tools = wz.profile.root.path + L"\\picks\\Tools";
    makeDirs(tools);
    ASSERT_NO_FATAL_FAILURE(openFolderPage(wz));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.edit.empty()) writeField(wz.window, c.edit);
        const std::wstring before = readField(wz.window);
        ASSERT_EQ(utf8(before), utf8(c.edit.empty() ? wz.profile.defaultInstallDir() : c.edit));
        HWND dialog = openPicker(wz);
        ASSERT_TRUE(dialog) << "Browse opened no picker";
        // A folder chosen in the tree and then cancelled must not reach the field either.
        ASSERT_TRUE(chooseFolder(wz.proc.handle, dialog, tools, L"Tools")) << describe(dialog);
        press(wz, dialog, IDCANCEL);
        EXPECT_EQ(utf8(readField(wz.window)), utf8(before));
        EXPECT_TRUE(fieldVisible(wz.window)) << "the field went away";
    }
}
