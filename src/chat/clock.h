// Seconds since 1970 from the local date and time, with the zone from TZ.
#pragma once

#include <cstdint>

namespace chat {

int8_t ZoneHours();
int64_t UnixTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
                 uint16_t second);

}  // namespace chat
