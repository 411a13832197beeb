#pragma once
// Helpers shared by the wire sources; not part of the public API.
#include <string>

#include "varnel/ibkr/wire/fields.hpp"
#include "varnel/ibkr/wire/messages.hpp"

namespace varnel::ibkr::wire {

void append_double(std::string& out, double value);   // shortest round-trip, Java-like ".0"
void append_decimal(std::string& out, double value);  // plain decimal: "100", "250.5"

// Where a contract is embedded: the requests differ in a few gated fields.
enum class ContractLayout { ContractDetails, MktDepth, TickByTick, HistoricalTicks };
void write_contract(FrameWriter& w, const Contract& c, ContractLayout layout, int server_version);
Contract read_contract(FieldReader& r, ContractLayout layout, int server_version);

// CONTRACT_DATA after its msgId (contract_data.cpp); decode_server_message dispatches to it.
Result<ServerMessage> decode_contract_data(FieldReader& r, int server_version);

}  // namespace varnel::ibkr::wire
