/*
 * Turns a PacketHeader into its 24 file bytes and back, and answers lookups by main type. The
 * header functions move each field through the put and get helpers at a fixed offset, so neither
 * struct padding nor the machine's byte order reaches a file. Both functions must use the same
 * offsets, and no value is checked on the way.
 */
#include "common/packet_format.h"

namespace {

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened to unsigned before its shift; a top byte of 0x80 or more, shifted as a
// plain int, would reach the sign bit.
uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Indexed by the type number itself; entry 0 has no label.
constexpr const char* kLabels[kLastLabelledMainType + 1] = {
    nullptr,
    "Network Update",
    "email by usernum",
    "post from sub host",
    "file",
    "post to sub host",
    "external message",
    "email by name",
    "Mapfix message",
    "SUBS.LST",
    "Extra Data",
    "BBSLIST from GC",
    "CONNECT from GC",
    "Unused_1",
    "Info from GC",
    "SSM",
    "Sub Add Request",
    "Sub Drop Request",
    "Sub Add Response",
    "Sub Drop Response",
    "Sub Info",
    "Unused 1",
    "Unused 2",
    "Unused 3",
    "Unused 4",
    "Unused 5",
    "new post",
    "new external",
};

}  // namespace

void encode_header(const PacketHeader& h, uint8_t out[kPacketHeaderSize]) {
  put16(out + 0, h.to_system);
  put16(out + 2, h.to_user);
  put16(out + 4, h.from_system);
  put16(out + 6, h.from_user);
  put16(out + 8, h.main_type);
  put16(out + 10, h.subtype);
  put16(out + 12, h.reserved_1);
  // Offset 14 is not a multiple of 4, so copying the struct whole would not give this layout on
  // common platforms.
  put32(out + 14, h.timestamp);
  put32(out + 18, h.body_length);
  put16(out + 22, h.reserved_2);
}

PacketHeader decode_header(const uint8_t in[kPacketHeaderSize]) {
  PacketHeader h;
  h.to_system = get16(in + 0);
  h.to_user = get16(in + 2);
  h.from_system = get16(in + 4);
  h.from_user = get16(in + 6);
  h.main_type = get16(in + 8);
  h.subtype = get16(in + 10);
  h.reserved_1 = get16(in + 12);
  h.timestamp = get32(in + 14);
  h.body_length = get32(in + 18);
  h.reserved_2 = get16(in + 22);
  return h;
}

// Type 0 passes the bound check and gets its nullptr from the table.
const char* main_type_label(unsigned main_type) {
  return main_type <= kLastLabelledMainType ? kLabels[main_type] : nullptr;
}

bool has_target_name(unsigned main_type) {
  return main_type == kMainEmailByName || main_type == kMainSsm || main_type == kMainNewPost;
}
