// remote_offices.cpp - see remote_offices.h.  The table is read record by
// record; a damaged file answers like a missing one.
#include "post/remote_offices.h"

#include <cstdio>
#include <cstring>

#include "common/diag.h"
#include "common/text.h"
#include "platform/files.h"

namespace rz {

namespace {

// Finds the remote office that serves a domain in a table of fixed-size records, and writes that
// table. FindRemoteOffice checks the header and the file length, then scans the records in order
// up to the first match; WriteRemoteOffices builds the complete image in memory before it opens
// the file. Both take the path from TablePath, which adds no separator, so the folder has to end
// with one.
std::string TablePath(const char* folder) { return std::string(folder ? folder : "") + kRemoteOfficesFile; }

}  // namespace

int FindRemoteOffice(const char* folder, const char* domain, std::string* office) {
    office->clear();
    if (folder == nullptr || folder[0] == 0 || domain == nullptr) return kRemoteOfficeNoTable;
    std::string path = TablePath(folder);
    TrackedFile file(path.c_str(), plat::kRdOnly | plat::kBinary);
    if (!file.valid()) return kRemoteOfficeNoTable;
    uint8_t header[ire::kHeaderSize];
    if (plat::Read(file.get(), header, sizeof header) != static_cast<int>(sizeof header))
        return kRemoteOfficeNoTable;
    uint16_t count = GetU16(header, ire::Count);
    long length = plat::Length(file.get());
    // Checked before the scan, so a cut-off file is refused whole instead of answering from its
    // intact front. Two records need 13 + 265 * 2 = 543 bytes.
    if (length != static_cast<long>(ire::kHeaderSize + ire::kRecordSize * count)) return kRemoteOfficeNoTable;
    uint8_t record[ire::kRecordSize];
    char text[ire::Domain.width];
    for (uint16_t i = 0; i < count; ++i) {
        if (plat::Read(file.get(), record, sizeof record) != static_cast<int>(sizeof record))
            return kRemoteOfficeNoTable;
        GetPascalField(text, record, ire::Domain);
        if (CompareNoCase(text, domain) == 0) {
            char name[ire::OfficeName.width];
            office->assign(GetPascalField(name, record, ire::OfficeName));
            return kRemoteOfficeFound;
        }
    }
    return kRemoteOfficeNone;
}

int WriteRemoteOffices(const char* folder, const std::vector<RemoteOffice>& offices) {
    // The count field has 16 bits, so 65535 offices are the limit.
    if (offices.size() > 0xFFFF) return -1;
    // Zero filling defines the header bytes before the count, which are not set below.
    std::string image(ire::kHeaderSize + ire::kRecordSize * offices.size(), '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(image.data());
    PutU16(bytes, ire::Count, static_cast<uint16_t>(offices.size()));
    for (size_t i = 0; i < offices.size(); ++i) {
        uint8_t* record = bytes + ire::kHeaderSize + ire::kRecordSize * i;
        SetPascalField(record, ire::OfficeName, offices[i].name.c_str());
        SetPascalField(record, ire::Domain, offices[i].domain.c_str());
    }
    std::string path = TablePath(folder);
    TrackedFile file(path.c_str(), plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary, 0666);
    if (!file.valid()) return -1;
    size_t done = 0;
    // A write may take fewer bytes than asked, so the loop goes on from done; a result of 0 counts
    // as failure, or it would never end.
    while (done < image.size()) {
        int n = plat::Write(file.get(), image.data() + done, static_cast<unsigned>(image.size() - done));
        if (n <= 0) return -1;
        done += static_cast<size_t>(n);
    }
    return file.Close() == 0 ? 0 : -1;
}

}  // namespace rz
