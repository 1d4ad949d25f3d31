// archive.h - the post office's archive of delivered and sent messages.
//
// The archive is organised by the day of a message: ArchiveFolder/YYYY/MM/
// holds for day DD the parts "@" (DD.ind, DD.dat) and "A" to "Z" (DDa.ind,
// DDa.dat, ...).  Each part is a pair of append-only files: an index of
// 17-byte entries and a data file of records (format in archive_format.h).
// Writers serialise through a lock from the index's end to 0x7FFFFFFF held
// from open to close; a writer that finds a part busy waits once for a second
// and then moves to the next letter.  Whatever goes wrong while a message is
// stored, both files are cut back to their lengths at open time, so a part
// never holds a partial message; the header record is stored last.
//
// One part is open at a time, process-wide.
#pragma once

#include <cstdint>

#include "store/config.h"
#include "store/store_file.h"

namespace rz {

// Open modes.
constexpr int kArchiveRead = 0;
constexpr int kArchiveReadWrite = 1;
constexpr int kArchiveCreate = 2;

// OpenArchive codes.
constexpr int kArchiveOpen = 0;
constexpr int kArchiveBadHeader = 10;       // wrong signature or date, or data without index
constexpr int kArchiveDataUnopenable = 11;
constexpr int kArchiveCannotCreate = 12;
constexpr int kArchiveHeaderWriteFailed = 13;
constexpr int kArchiveNoPart = 14;          // absent and the mode is not kArchiveCreate
constexpr int kArchiveNoDayFolder = 15;
constexpr int kArchiveNoFolder = 16;        // ArchiveFolder is empty
constexpr int kArchiveIndexBusy = 17;       // index cannot be opened or its end locked

// date is the high half of a packed date-time; letter '@' or 'A'..'Z'.
int OpenArchive(uint16_t date, char letter, int mode);
// Closes the open part; without commit, a part opened in kArchiveCreate mode
// is first cut back to its lengths at open time.
void CloseArchive(bool commit);

// The handles of the open part (index, data); false when none is open.
// For readers of the part (archive_reader.h).
bool ArchivePartHandles(int* index, int* data);

// StoreFileIntoArchive codes.
constexpr int kArchiveFileStored = 0;
constexpr int kArchiveFileMissing = 10;       // the file does not exist (cannot be opened)
constexpr int kArchiveRecordFailed = -6;      // a record cannot be written

// The file is read with cipher (its message's keys and mode).
// kArchiveFileStored, kArchiveFileMissing or kArchiveRecordFailed.
int StoreFileIntoArchive(const char* path, const char* storedName, const StoreCipher& cipher);
// kArchiveFileStored or kArchiveRecordFailed.
int StoreZasIntoArchive(const uint8_t* zas);

// ArchiveMessage codes.
constexpr int kArchiveMessageDone = 0;
constexpr int kArchiveMessageNoZas = 1;   // neither the header file nor its draft (zas_publish.h) exists
constexpr int kArchiveMessageAllPartsBusy = 2;
constexpr int kArchiveMessageCannotOpen = 3;
constexpr int kArchiveMessageStoreFailed = 0xFF;
constexpr int kArchiveMessageNoMemory = -1;

// Archives the message whose store files share basePath (folder and the
// eight-digit name, no extension) according to the two archive options; zas
// is the message's header record in memory (ArchivePart, byte 353 and
// ZasFlags are updated in it).  number is the key-set number the message's
// files were written with (they are read with its keys and the mode of
// zas, the archive's own files with number 0 and mode 0).  Files are
// stored as far as they exist: a body file that the .mfd list or the .mst
// structure names but the message lacks is passed over, so a damaged list
// never keeps a message out of the archive; kArchiveMessageStoreFailed
// means a record could not be written.
int ArchiveMessage(uint8_t* zas, const char* basePath, int letterOption, int attachmentOption,
                   int32_t number);

// The sending confirmation: writes zas over its archived copy, searching the
// recorded part letter up to "Z".  1 when replaced, 0 otherwise.
int ZapisPrijetiOdeslaniDoArchivuXX(const uint8_t* zas, const PostOfficeConfig* config);

// The record's source office (Pascal at 31) equals PostOfficeName, ignoring
// the case of ASCII letters.
bool IsSamePostOffice(const uint8_t* zas, const PostOfficeConfig* config);

}  // namespace rz
