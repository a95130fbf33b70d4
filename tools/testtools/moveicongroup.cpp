// Test-only helper: moveicongroup SRC DST ID [EMPTY]. Writes DST as a copy of SRC in which the icon
// group "APP" is stored under the numeric identifier ID instead, or removed when ID is 0 (the icon
// images stay), so tests can run the installer without its named icon group. With EMPTY, the copy also
// holds an icon group of that name that lists no image: named groups come first in the file, so it is
// the one that ExtractIconExW takes, and it yields no icon.
#include <windows.h>

#include <cwchar>

namespace {

struct Copy {
    HANDLE update;
    int id;
    bool ok;
};

bool isApp(LPCWSTR type, LPCWSTR name) {
    return type == RT_GROUP_ICON && !IS_INTRESOURCE(name) && lstrcmpW(name, L"APP") == 0;
}

BOOL CALLBACK copyLanguage(HMODULE m, LPCWSTR type, LPCWSTR name, WORD lang, LONG_PTR param) {
    Copy& c = *reinterpret_cast<Copy*>(param);
    HRSRC res = FindResourceExW(m, type, name, lang);
    HGLOBAL data = res ? LoadResource(m, res) : nullptr;
    void* bytes = data ? LockResource(data) : nullptr;
    if (!bytes) return c.ok = false;
    if (isApp(type, name)) {
        if (!c.id) return TRUE;
        name = MAKEINTRESOURCEW(c.id);
    }
    c.ok = UpdateResourceW(c.update, type, name, lang, bytes, SizeofResource(m, res));
    return c.ok;
}

BOOL CALLBACK copyName(HMODULE m, LPCWSTR type, LPWSTR name, LONG_PTR param) {
    EnumResourceLanguagesW(m, type, name, copyLanguage, param);
    return reinterpret_cast<Copy*>(param)->ok;
}

BOOL CALLBACK copyType(HMODULE m, LPWSTR type, LONG_PTR param) {
    EnumResourceNamesW(m, type, copyName, param);
    return reinterpret_cast<Copy*>(param)->ok;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4 && argc != 5) return 1;
    int id = _wtoi(argv[3]);
    if (id < 0 || id > 0xFFFF) return 1;
    HMODULE m = LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!m) return 2;
    if (!FindResourceW(m, L"APP", RT_GROUP_ICON) || !CopyFileW(argv[1], argv[2], FALSE)) {
        FreeLibrary(m);
        return 3;
    }
    // Every resource is written anew: Wine's UpdateResourceW cannot delete one of the file's own
    // resources (they are merged back in when the file is written).
    Copy c{BeginUpdateResourceW(argv[2], TRUE), id, true};
    if (!c.update) {
        FreeLibrary(m);
        return 4;
    }
    EnumResourceTypesW(m, copyType, LONG_PTR(&c));
    FreeLibrary(m);
    // GRPICONDIR: reserved 0, type 1 (icon), count 0.
    BYTE empty[6] = {0, 0, 1, 0, 0, 0};
    if (c.ok && argc == 5) c.ok = UpdateResourceW(c.update, RT_GROUP_ICON, argv[4], 0, empty, sizeof empty);
    if (!EndUpdateResourceW(c.update, !c.ok) || !c.ok) return 5;
    return 0;
}
