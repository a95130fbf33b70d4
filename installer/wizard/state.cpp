#include "wizard/state.h"
#include "sys/api.h"

WizardState wiz;

std::string readShared(const std::string& field) {
    Locked guard(wiz.lock);
    return field;
}

void writeShared(std::string& field, std::string value) {
    Locked guard(wiz.lock);
    field = std::move(value);
}

void report(int64_t progress, const std::string& status) {
    wiz.progress = progress;
    writeShared(wiz.statusText, status);
    if (HWND w = wiz.mainWindow) w32::PostMessageW(w, wmAppProgress, 0, 0);
}

void postApp(UINT message) { w32::PostMessageW(wiz.mainWindow, message, 0, 0); }
