// The command line of ZelkEmmcFlash: a state machine that takes the arguments one at a time,
// the eight option letters with their values, the mode the options choose and the usage report
// of a wrong combination.
//
// An argument that begins with "-" is a flag (its letter, case-insensitive); every other
// argument is a value, "/tmp/out.img" included. A flag that follows an option letter is taken
// as that option's missing value and leaves it unset, so "-f -x a.xml" sets neither F nor X.
// A refused size or folder leaves its option unset; the parser itself reports nothing.
#pragma once

#include "Lang/String.h"

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

class COutputConsole;

// Option types: 0 a value, 1 to 8 the letters F X I W L S P T, 9 any other flag.
enum : int32_t {
    optionValue = 0,
    optionF = 1,
    optionX = 2,
    optionI = 3,
    optionW = 4,
    optionL = 5,
    optionS = 6,
    optionP = 7,
    optionT = 8,
    optionOtherFlag = 9,
};

class CCmdLineState {
public:
    // The state that takes the next token.
    virtual CCmdLineState* NextState(int32_t type, const Lang::String& token, bool last) = 0;
    virtual ~CCmdLineState();
};

class CCmdLineStateStart;

// An option that takes one text; a repeated option keeps its last value.
class CCmdLineStateText : public CCmdLineState {
public:
    explicit CCmdLineStateText(CCmdLineStateStart* start) : m_start(start) {}
    CCmdLineState* NextState(int32_t type, const Lang::String& token, bool last) override;

    bool m_set = false;
    Lang::String m_value;

protected:
    CCmdLineStateStart* m_start;
};

class CCmdLineStateF0 : public CCmdLineStateText {
    using CCmdLineStateText::CCmdLineStateText;
};
class CCmdLineStateX0 : public CCmdLineStateText {
    using CCmdLineStateText::CCmdLineStateText;
};
class CCmdLineStateI0 : public CCmdLineStateText {
    using CCmdLineStateText::CCmdLineStateText;
};
class CCmdLineStateW0 : public CCmdLineStateText {
    using CCmdLineStateText::CCmdLineStateText;
};
class CCmdLineStateL0 : public CCmdLineStateText {
    using CCmdLineStateText::CCmdLineStateText;
};
class CCmdLineStateT0 : public CCmdLineStateText {
    using CCmdLineStateText::CCmdLineStateText;
};

// The disk size: accepted when its whole GiB are 1, 2, 4, 8, 16, 32 or 64; the exact byte
// count is kept.
class CCmdLineStateS0 : public CCmdLineState {
public:
    explicit CCmdLineStateS0(CCmdLineStateStart* start) : m_start(start) {}
    CCmdLineState* NextState(int32_t type, const Lang::String& token, bool last) override;

    bool m_set = false;
    uint64_t m_value = 0;

private:
    CCmdLineStateStart* m_start;
};

// The search folders, ";"-separated; the list grows over repeated options.
class CCmdLineStateP0 : public CCmdLineState {
public:
    explicit CCmdLineStateP0(CCmdLineStateStart* start) : m_start(start) {}
    CCmdLineState* NextState(int32_t type, const Lang::String& token, bool last) override;

    bool m_set = false;
    std::vector<Lang::String> m_value;
    std::vector<Lang::String> m_refused; // the pieces that named no existing folder, as written

private:
    CCmdLineStateStart* m_start;
};

class CCmdLineStateStart : public CCmdLineState {
public:
    CCmdLineState* NextState(int32_t type, const Lang::String& token, bool last) override;

    // The option states in the order F, X, I, W, L, S, P, T.
    CCmdLineState* m_options[8] = {};
};

class CAppCmdLine {
public:
    CAppCmdLine();
    virtual ~CAppCmdLine();
    CAppCmdLine(const CAppCmdLine&) = delete;
    CAppCmdLine& operator=(const CAppCmdLine&) = delete;

    // One argument: the flag's letters without their "-" when isFlag.
    virtual void ParseParam(const char16_t* token, bool isFlag, bool isLast);
    int32_t GetOptionType(const Lang::String& token, bool isFlag) const;
    // The decimal number (32 bits, saturating) and its suffix G or M as the last character.
    static bool ParseDiskSize(const Lang::String& text, uint64_t& bytes);

    // Every argument after the program's own path, converted from UTF-8.
    void ParseCommandLine(int argc, const char* const* argv);

    CCmdLineStateStart m_start;
    CCmdLineStateF0 m_f{&m_start};
    CCmdLineStateX0 m_x{&m_start};
    CCmdLineStateI0 m_i{&m_start};
    CCmdLineStateW0 m_w{&m_start};
    CCmdLineStateL0 m_l{&m_start};
    CCmdLineStateS0 m_s{&m_start};
    CCmdLineStateP0 m_p{&m_start};
    CCmdLineStateT0 m_t{&m_start};
    CCmdLineState* m_current = &m_start;
    std::map<Lang::String, int32_t> m_letters;
    // One line for each argument that counted for nothing, in their order:
    // 'ZelkEmmcFlash: ignored argument "--bogus": not an option'.
    std::vector<Lang::String> m_ignored;

private:
    void NoteIgnored(const Lang::String& argument, const Lang::String& reason);

    Lang::String m_option; // the last option letter, as it was given
};

// The folder with a separator at its end (the last one the text uses, else "/"); false for an
// empty text or one that names no directory.
bool NormalizeSearchPath(const Lang::String& text, Lang::String& result);
bool IsExistingDirectory(const Lang::String& path);
// The text with a separator at its end: the last one it uses, "/" when it has none.
Lang::String WithFolderSeparator(const Lang::String& text);

// What a run does, chosen from the options that ended up set.
enum class AppMode { dialog, imageBuild, usageReport, deviceList, deviceWrite };
AppMode ChooseMode(const CAppCmdLine& line);

// The four lines of the usage report.
void WriteUsageReport(COutputConsole& console, const CAppCmdLine& line);

// True for an argument that asks for the usage, as every program of the suite takes it: "-h",
// "--help", "-?", "/h" or "/?", in any case (win32/process/ProgramStart's isHelpSwitch).
bool IsHelpArgument(std::string_view argument);
// Every mode's command line with an example, the rules of the options and the exit statuses.
void WriteUsage(COutputConsole& console);
