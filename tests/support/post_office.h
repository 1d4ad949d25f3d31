// post_office.h - the tests' post office: kelt.emi and msvex.ini written
// into a temporary SystemFolder, with the post office, mailbox, archive and
// mail-server folders as its subfolders "po/", "boxes/", "archive/" and
// "gate/" (so the incoming queue of local user U is root/po/U/).
#pragma once

#include "store/config_writer.h"
#include "support/temp_dir.h"

namespace rztest {

// The setup MakePostOffice writes: a LAN post office "TESTPO" with store key
// "ABCDEFGH"; callers may change it and pass it to WritePostOffice.
rz::PostOfficeSetup TestPostOfficeSetup(const TempDir& root);
// Creates the folders of setup and writes its kelt.emi and msvex.ini into
// root; throws std::runtime_error when they cannot be written.
void WritePostOffice(const TempDir& root, const rz::PostOfficeSetup& setup);
void MakePostOffice(const TempDir& root);

// While it lives, root's configuration is the running call's (rz::CurrentCall()->config,
// with rz::CurrentCall()->rootFolder = root), as an entry point has it after loading;
// code() is the loader's result (0 loaded).
class CallPostOffice {
public:
    explicit CallPostOffice(const TempDir& root);
    ~CallPostOffice();
    CallPostOffice(const CallPostOffice&) = delete;
    CallPostOffice& operator=(const CallPostOffice&) = delete;
    int code() const { return code_; }

private:
    int code_ = 0;
};

}  // namespace rztest
