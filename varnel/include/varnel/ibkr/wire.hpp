#pragma once
// The TWS API wire layer (namespace varnel::ibkr::wire): bytes in, typed messages out, and back.
// No I/O, no exceptions across the API: every failure is a Result error with a readable text.
//
// Client side, in order:
//   send encode_client_hello();
//   FrameReader r; r.feed(bytes) (or prepare/commit) as the socket delivers;
//   r.next() -> payload; decode_server_hello(payload); check_server_version(v);
//   send encode(StartApi{client_id}, v);
//   each later payload: decode_server_message(payload, v) -> ServerMessage (Unknown: skip it);
//   requests: encode(ReqMktDepth{...}, v) etc. (a NUL in any text is refused before framing).
// The simulator does the mirror image with decode_client_hello, decode_client_message and the
// server-message encoders.
#include "varnel/ibkr/wire/errors.hpp"
#include "varnel/ibkr/wire/fields.hpp"
#include "varnel/ibkr/wire/framing.hpp"
#include "varnel/ibkr/wire/messages.hpp"
