#pragma once
// The client's decoded items as the TWS payloads they came from, written again with the wire
// layer's encoders at the session's server version (doubles read back exactly).
#include <string>
#include <string_view>

#include "varnel/ibkr/client.hpp"

namespace varnel_record {

// Each returns false, with `scratch` holding nothing usable, for an item that is not a gateway
// message (a client-side error about a malformed frame). On success the payload is
// payload_of(scratch).
bool encode_item(std::string& scratch, std::int32_t req_id, const varnel::ibkr::DepthItem& item, int sv);
bool encode_item(std::string& scratch, std::int32_t req_id, const varnel::ibkr::TickItem& item, int sv);
bool encode_item(std::string& scratch, const varnel::ibkr::wire::ContractData& item, int sv);
bool encode_item(std::string& scratch, const varnel::ibkr::wire::ContractDataEnd& item, int sv);

// The payload of the frame in `scratch` (its length prefix left out).
inline std::string_view payload_of(const std::string& scratch) { return std::string_view(scratch).substr(4); }

}  // namespace varnel_record
