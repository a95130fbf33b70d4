// The application executable, embedded whole at build time (payload.S) as read-only data.
#pragma once
#include <cstddef>

extern "C" const unsigned char installPayload[];
extern "C" const unsigned char installPayloadEnd[];

inline size_t installPayloadSize() { return size_t(installPayloadEnd - installPayload); }
