// remote_offices.h - the remote-office table kelt.ire of the SystemFolder:
// other post offices reached by retransmission, each serving one Internet
// domain.
//
// Layout (little-endian): 11 bytes not interpreted here, the u16 record
// count N at offset 11, then N records of 265 bytes: the office name as a
// Pascal string of up to 8 characters (bytes 0-8) and the domain it serves
// as a Pascal string (bytes 9-264).  A file whose length is not exactly
// 13 + 265 * N is damaged and treated like a missing one: no office.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "store/record_layout.h"

namespace rz {

inline constexpr char kRemoteOfficesFile[] = "kelt.ire";

namespace ire {
constexpr size_t kHeaderSize = 13;
constexpr Field Count{11, 2};
constexpr size_t kRecordSize = 265;
constexpr Field OfficeName{0, 9};    // Pascal
constexpr Field Domain{9, 256};      // Pascal
}  // namespace ire

// Results of FindRemoteOffice.
constexpr int kRemoteOfficeFound = 0;
constexpr int kRemoteOfficeNone = 1;      // no record serves the domain
constexpr int kRemoteOfficeNoTable = 2;   // file missing, unreadable or of the wrong length

// The office of the first record whose domain equals domain (ignoring ASCII
// case); *office is cleared first.  folder is the SystemFolder (null or
// empty: no table).
int FindRemoteOffice(const char* folder, const char* domain, std::string* office);

// --- Writer (administration tool, tests).  0 or -1.
struct RemoteOffice {
    std::string name;     // at most 8 characters
    std::string domain;   // at most 255 characters
};
int WriteRemoteOffices(const char* folder, const std::vector<RemoteOffice>& offices);

}  // namespace rz
