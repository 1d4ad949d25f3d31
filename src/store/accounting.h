// accounting.h - the post office's usage accounting log: the text file
// van.log in the SystemFolder (van1.log .. van10.log when it stays busy), to
// which every component appends one record of "|"-separated fields per
// message.  Writers of all programs exclude each other through the lock
// files wait.lck .. wait10.lck (exclusive creation, removal on close).
//
// OpenAccounting waits up to 150 x 200 ms for each log number in turn; when
// all eleven stay busy or a log cannot be opened it logs the failure and
// returns 0.  Write failures are not reported.
#pragma once

namespace rz {

int OpenAccounting();       // 1 open for appending, 0 none could be opened
void CloseAccounting();     // closes the log and removes its lock file
void AccountingWrite(const char* text);
void AccountingWriteKeyword(const char* text);  // text and "|"
// "%hd.%hd.%hd %02hd:%02hd:%02hd": day, month, year - 1900, time, local.
// buffer holds at least 32 bytes; returns buffer.
char* AccountingTimestamp(char* buffer);

}  // namespace rz
