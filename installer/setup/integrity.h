// The installer's check of its own file, before it writes anything. The build records the file's length
// and a CRC-32 of its bytes in the file itself (tools/seal-installer.py); a download cut short, a flipped
// bit on a disk or a copy gone wrong no longer matches them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "sys/holders.h"

extern const char damagedInstallerText[];
// zlib's CRC-32 of data, continuing from crc (0 to start).
uint32_t crc32(uint32_t crc, const unsigned char* data, size_t size);
// Whether an installer file's bytes match what the build recorded in them. Left out are the record
// itself and what Authenticode signing changes: the header checksum, the certificate table's directory
// entry and the table itself, which a signature appends at the recorded length.
bool imageIntact(const unsigned char* data, size_t size);
// Reads the installer file through `file` whole into `bytes` (opening it on path first when it is not
// open) and checks them: empty when intact, damagedInstallerText when damaged, or the failure to read it
// ("无法读取安装程序自身：" and its description). Only intact bytes are kept.
std::string readChecked(HandleHolder& file, const std::string& path, std::string& bytes);
// Opens our own file (path: exePath) at start-up, so that every later read of it reads the file that was
// started, whatever is put at its name meanwhile. Failing that, the check opens it by name.
void openSelf(const std::string& path);
// Starts the check of our own file on a thread of its own, once per process (the wizard: at its first
// paint). A damaged file is announced to the wizard window with wmAppDamaged as soon as it is known.
void startSelfCheck();
// The verdict on our own file, waited for; checks on this thread when no check was started, and reads
// again when the last read failed. Damage is final.
std::string awaitSelfCheck();
// The bytes of our own file that the check read and found intact (once awaitSelfCheck said so): what the
// install writes.
const std::string& selfImage();
// Whether the verdict is in and says damaged; does not wait.
bool selfDamaged();
// Test hooks: how many threads wait for the verdict now; and forgetting the verdict, the file and its
// bytes, so that the next start or wait checks anew (only while no check runs).
int selfCheckWaiters();
void forgetSelfCheck();
