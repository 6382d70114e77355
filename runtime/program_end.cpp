/*
 * Turns run-time error numbers into texts and requests to stop into thrown ProgramEnd values.
 * Throwing unwinds the stack, so destructors of the frames in between run before the catch. The
 * number travels in the exception, and errorMessage can look up its text afterwards.
 */
#include "runtime/program_end.h"

#include <array>
#include <utility>

namespace tessavox {
namespace {

// The texts are string literals, so a view returned from the table stays valid for the whole run.
struct Message {
  int number;
  std::string_view text;
};

// The run-time system's message table: the errors this program can reach and the rest of the family.
constexpr std::array kMessages{
    Message{1, "NEXT without FOR"},
    Message{2, "Syntax error"},
    Message{3, "RETURN without GOSUB"},
    Message{4, "Out of DATA"},
    Message{5, "Illegal function call"},
    Message{6, "Overflow"},
    Message{7, "Out of memory"},
    Message{8, "Label not defined"},
    Message{9, "Subscript out of range"},
    Message{10, "Duplicate definition"},
    Message{11, "Division by zero"},
    Message{12, "Illegal in direct mode"},
    Message{13, "Type mismatch"},
    Message{14, "Out of string space"},
    Message{16, "String formula too complex"},
    Message{19, "No RESUME"},
    Message{20, "RESUME without error"},
    Message{24, "Device timeout"},
    Message{25, "Device fault"},
    Message{27, "Out of paper"},
    Message{28, "Out of stack space"},
    Message{51, "Internal error"},
    Message{52, "Bad file name or number"},
    Message{53, "File not found"},
    Message{54, "Bad file mode"},
    Message{55, "File already open"},
    Message{57, "Device I/O error"},
    Message{58, "File already exists"},
    Message{61, "Disk full"},
    Message{62, "Input past end of file"},
    Message{63, "Bad record number"},
    Message{64, "Bad file name"},
    Message{67, "Too many files"},
    Message{68, "Device unavailable"},
    Message{69, "Communication-buffer overflow"},
    Message{70, "Permission denied"},
    Message{71, "Disk not ready"},
    Message{72, "Disk-media error"},
    Message{75, "Path/File access error"},
    Message{76, "Path not found"},
};

}  // namespace

std::string_view errorMessage(int errorNumber) {
  // The numbers have gaps, so they are searched for, not used as an index: 11 gives "Division by
  // zero", while 15 matches nothing and gets the fallback text.
  for (const auto& m : kMessages) {
    if (m.number == errorNumber) return m.text;
  }
  return "Unprintable error";
}

// ProgramEnd has no base class, so a handler for std::exception does not stop it on its way up.
void fatalError(int errorNumber) { throw ProgramEnd{EndKind::fatal, errorNumber, 0}; }

void endProgram() { throw ProgramEnd{EndKind::normal, 0, 0}; }

void breakProgram() { throw ProgramEnd{EndKind::breakKey, 0, 0}; }

}  // namespace tessavox
