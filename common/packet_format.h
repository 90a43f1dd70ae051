// The bytes of a packet record: the 24-byte header (little-endian, no padding), the main-type
// label table, the body pieces' terminators and the packet file names. docs/packet.md shows
// the layout; packet.h reads and writes whole records with these packers.
#pragma once

#include <cstddef>
#include <cstdint>

struct PacketHeader {
  uint16_t to_system = 0;
  uint16_t to_user = 0;
  uint16_t from_system = 0;
  uint16_t from_user = 0;
  uint16_t main_type = 0;
  uint16_t subtype = 0;
  uint16_t reserved_1 = 0;
  uint32_t timestamp = 0;
  uint32_t body_length = 0;
  uint16_t reserved_2 = 0;
};

inline constexpr size_t kPacketHeaderSize = 24;
inline constexpr uint16_t kInternetSystem = 32767;
// The one body buffer a packet reader holds; larger records are never interpreted.
inline constexpr size_t kPacketBodyCapacity = 32768;
// Readers keep at most this much of a title.
inline constexpr size_t kTitleCapacity = 80;

// Main types the suite writes or exports.
inline constexpr uint16_t kMainEmailByNumber = 2;
inline constexpr uint16_t kMainPostFromSubHost = 3;
inline constexpr uint16_t kMainPostToSubHost = 5;
inline constexpr uint16_t kMainEmailByName = 7;
inline constexpr uint16_t kMainSsm = 15;
inline constexpr uint16_t kMainNewPost = 26;
inline constexpr uint16_t kLastLabelledMainType = 27;

void encode_header(const PacketHeader& h, uint8_t out[kPacketHeaderSize]);
PacketHeader decode_header(const uint8_t in[kPacketHeaderSize]);

// The label logs show for a main type ("Unused_1" for 13, "Unused 1" for 21, ...); nullptr for
// 0 and everything above 27.
const char* main_type_label(unsigned main_type);

// Main types 7, 15 and 26 start their body with a NUL-terminated target_name.
bool has_target_name(unsigned main_type);

// Packet file names in net_data. Each pattern takes (number, instance) as printf arguments;
// those without an instance ignore the second one.
inline constexpr const char kTempPacketPattern[] = "P0-%5.5d.%3.3d";  // news, while fetching
inline constexpr const char kFinalPacketPattern[] = "P0-%u.NET";      // handed to the driver
inline constexpr const char kImportPacketPattern[] = "P0-%u.%3.3hu";  // gate import
inline constexpr const char kInboundPacketPattern[] = "P1-%03d.NET";  // uucodec
inline constexpr const char kDamagedPattern[] = "DAMAGED.%03d";       // broken packet tails
inline constexpr const char kTempPacketGlob[] = "P0-*.%3.3d";         // hand-over, by instance
inline constexpr const char kDeadPacketName[] = "DEAD.NET";
// Name series count from 0 to this number at most.
inline constexpr int kLastPacketNumber = 999;
