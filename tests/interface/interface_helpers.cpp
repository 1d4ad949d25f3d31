// interface_helpers.cpp - fixtures for the entry point tests.
#include "interface_helpers.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "common/text.h"
#include "store/config.h"
#include "store/key_set.h"
#include "store/record_layout.h"
#include "store/store_file.h"
#include "store/zas_record.h"

namespace ifacetest {

// The list is one per process and is never emptied here, so lines captured by an earlier test
// remain until a caller clears them through the returned reference.
std::vector<std::string>& CapturedLog() {
    static std::vector<std::string> lines;
    return lines;
}

void CaptureSink(const char* text) { CapturedLog().emplace_back(text); }

std::map<std::string, int> StoredSubjects(const TempDir& root, const std::string& box, const std::string& userId) {
    std::map<std::string, int> subjects;
    rztest::CallPostOffice call(root);
    EXPECT_EQ(call.code(), 0);
    // A local user's copy is written with the keys of the user's number.
    rz::KeySet keys{};
    rz::FillKeySet(&keys, rz::FullStoreKeyPascal(), static_cast<int32_t>(rz::HexValue(userId.c_str())));
    std::error_code ec;
    // With ec, a missing folder gives an end iterator instead of an exception, so the map stays
    // empty.
    for (const auto& e : std::filesystem::directory_iterator(box, ec)) {
        if (e.path().extension() != ".zas") continue;
        rz::ZasRecord z;
        EXPECT_EQ(rz::ReadZasFile(e.path().c_str(), keys, &z), 0) << e.path();
        char text[256];
        // A new subject starts at zero, so two copies with the same subject give 2.
        ++subjects[rz::GetPascalField(text, z.bytes, rz::zas::Subject)];
    }
    return subjects;
}

std::vector<std::string> LogFilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        // The shortest name accepted has six characters: "g1.log" passes, "g.log" does not. The
        // extension must be lower case.
        if (name.size() > 5 && (name[0] == 'g' || name[0] == 'G') &&
            name.substr(name.size() - 4) == ".log")
            names.push_back(name);
    }
    return names;
}

CurrentFolder::CurrentFolder(const std::string& folder) {
    // Saved before the change, since the destructor needs the old folder.
    saved_ = std::filesystem::current_path().string();
    std::filesystem::current_path(folder);
}

CurrentFolder::~CurrentFolder() {
    std::error_code ec;
    // The error_code form keeps a failed return from throwing out of the destructor, which would
    // end the program.
    std::filesystem::current_path(saved_, ec);
}

}  // namespace ifacetest
