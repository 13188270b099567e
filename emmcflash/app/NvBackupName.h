// The name of a new NV backup file: a base name from the phone's identity, read as NV items
// through its NV module, and a number that keeps every earlier backup of the same phone.
//
// Each reader reads one item into a zeroed 128-byte buffer (the status preset to 4); a failed
// call or a status other than 0 gives an empty name:
//   ReadImeiName  item 550: the 15 digits are nibbles 3 to 17 of the buffer (nibble n is the low
//                 half of byte n/2 for even n, the high half for odd n), each "%X"; all zero
//                 gives an empty name, else "IMEI_<digits>";
//   ReadMeidName  item 1943: the first 8 bytes, little-endian; 0 gives an empty name, else
//                 "MEID_%014I64X";
//   ReadEsnName   item 0: the first 4 bytes, little-endian, "%08X" (0 too).
//
// Numbering (MakeUniqueBackupPath): with nothing matching "<base>*.kvb" in the folder (found
// without regard to case), "<base>.kvb"; otherwise "<BASE>_<n>.KVB" with n one above the
// highest number found (1 when only "<base>.kvb" is there). A name is only chosen there; the
// file is made by CreateNewBackupFile, which never replaces a file: when another program made
// one of that name in between, the next number is taken.
#pragma once

#include "contract/PhoneInterfaces.h"

#include "Lang/String.h"

Lang::String ReadImeiName(ITovikAlmireModule* module);
Lang::String ReadMeidName(ITovikAlmireModule* module);
Lang::String ReadEsnName(ITovikAlmireModule* module);

// folder gets a trailing separator when it has none.
Lang::String MakeUniqueBackupPath(const Lang::String& folder, const Lang::String& baseName);

// Creates an empty compound file at path (as MakeUniqueBackupPath chose it), or, when a file of
// that name exists by then, at the next numbered name, and so on; answers the path of the file
// it made, empty when it could make none (another failure than an existing name, or no free
// name among the next thousand).
Lang::String CreateNewBackupFile(const Lang::String& folder, const Lang::String& baseName, const Lang::String& path);
