// delivery_state.h - what the attempts on a queued message leave for the
// next one, when a server takes the message for some recipients and defers
// others (a 4xx reply: greylisting, a full mailbox).
//
// The message then stays queued for the deferred recipients only.  Every
// recipient that is done with (accepted, or refused for good) gets flag bit
// 1 ("not for this copy") in the message's address file, as the post
// office marks the addresses a copy is not meant for: every client reading
// the queued message sees whom it still goes to, and the next attempt's
// envelope leaves them out.  The delivery state file beside the message,
// base path + "stv", keeps the rest: who was done with by which attempt
// (so that the marks are taken back when the message is finally filed as
// sent, and so that a call that died between the two writes sends no one a
// second copy), the last reply each deferred recipient got, and whether
// the owner was told of the delay.  The post office's other clients know
// no file of that name and leave it alone; it travels with the message's
// other files (set aside, or removed when the message is filed), and it is
// written through the store-file layer in the message's cipher mode like
// the address file whose addresses it holds.  No header record bit is
// used: the record's free bits and bytes belong to the whole mail system.
//
// The file is text, one item a line: "RZSTAV 1", then "W" once the owner
// was told of the delay, "D <address>" delivered, "R <address>" refused for
// good (the owner told), "P <address><TAB><server><TAB><reply>" deferred
// with its last reply.  It is replaced whole (written under base path +
// "stn", then renamed).
//
// How it fails: a missing, damaged or oversized state file reads as no
// state (the message is then sent to every recipient its address file
// still names); a state or mark that cannot be written is logged, and the
// message is kept all the same.
#pragma once

#include <string>
#include <vector>

#include "store/store_file.h"

namespace rz {

inline constexpr char kDeliveryStateExtension[] = "stv";
inline constexpr char kDeliveryStateDraftExtension[] = "stn";
constexpr long kMaxDeliveryStateSize = 1L << 20;

struct DeferredRecipient {
    std::string address;
    std::string server;  // the server of the last reply
    std::string reply;   // the last reply line
};

struct DeliveryState {
    bool delayWarned = false;
    std::vector<std::string> delivered;
    std::vector<std::string> refused;
    std::vector<DeferredRecipient> deferred;

    bool Done(const std::string& address) const;
    const DeferredRecipient* DeferredOf(const std::string& address) const;
};

// Reads base path + "stv" (with the message's cipher); false when there
// is none or it is damaged (*state is then empty).
bool ReadDeliveryState(const std::string& basePath, const StoreCipher& cipher, DeliveryState* state);
// Replaces base path + "stv" (with the message's cipher); false on failure
// (the file before stays).
bool WriteDeliveryState(const std::string& basePath, const StoreCipher& cipher, const DeliveryState& state);

// Sets (mark) or clears flag bit 1 of every recipient entry (Internet
// address, not the originator) of the address file whose address is one of
// addresses; the file is changed in place, two bytes an entry, with the
// message's cipher.  Results:
constexpr int kMarksDone = 0;
constexpr int kMarksNoFile = 1;     // the address file cannot be opened
constexpr int kMarksWriteFailed = 2;
int MarkAddressesDone(const std::string& adrPath, const StoreCipher& cipher, const std::vector<std::string>& addresses,
                      bool mark);

}  // namespace rz
