// The modem preferences record: a 25-byte record followed by a 32-bit checksum in
// native byte order, read from hx::settings::modemPrefsPath().
//
// Both functions are exported unmangled for whatever loads the plug-in. They keep
// no state, read the file anew on every call, may be called from any thread, and
// report nothing but their result.
#pragma once

#include <cstdint>

extern "C" {

// Reads the record into record[0..24] (the caller's buffer, at least 25 bytes, not
// null).
// 1 when the record was read whole and the checksum equals the sum of its bytes
// taken as signed 8-bit values (wrapping 32-bit sum); 0 otherwise. After a checksum
// mismatch the buffer holds the bytes read.
int32_t ReadPreferences(uint8_t *record);

// Stores the record's country code (byte 0) into *countryCode and returns 1 when
// ReadPreferences succeeds; otherwise returns 0 and leaves *countryCode untouched.
// countryCode must not be null.
int8_t GetDashCountryCodeFromPrefs(uint8_t *countryCode);

}
