// The installer's check of its own file, before it writes anything. The build records the file's length
// and a CRC-32 of its bytes in the file itself (tools/seal-installer.py); a download cut short, a flipped
// bit on a disk or a copy gone wrong no longer matches them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

extern const char damagedInstallerText[];
// zlib's CRC-32 of data, continuing from crc (0 to start).
uint32_t crc32(uint32_t crc, const unsigned char* data, size_t size);
// Whether an installer file's bytes match what the build recorded in them. Left out are the record
// itself and what Authenticode signing changes: the header checksum, the certificate table's directory
// entry and the table itself, which a signature appends at the recorded length.
bool imageIntact(const unsigned char* data, size_t size);
// The check of the installer file at path: empty when intact, damagedInstallerText when damaged, or the
// failure to read it ("无法读取安装程序自身：" and its description).
std::string checkInstaller(const std::string& path);
// Starts the check of our own file (path: exePath) on a thread of its own, once per process. A damaged
// file is announced to the wizard window with wmAppDamaged as soon as it is known (or, when the window
// comes later, by the window).
void startSelfCheck(const std::string& path);
// The verdict on our own file, waited for; checks exePath on this thread when no check was started.
std::string awaitSelfCheck();
// Whether the verdict is in and says damaged; does not wait.
bool selfDamaged();
// Test hook: forgets the verdict, so that the next start or wait checks anew. Only while no check runs.
void forgetSelfCheck();
