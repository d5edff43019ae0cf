#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dynamic_icc.h"
#include "sample_file.h"

namespace tiffproof {

// A CGATS measurement file (what instruments and ArgyllCMS write), fed one
// line at a time beside the simple format's reader: it stays quiet until a
// BEGIN_DATA_FORMAT line shows the file is CGATS, then owns every line.
//
// Only the first table is read, by field name: the device fields the source
// needs (GRAY_W or GRAY_K; RGB_R, _G, _B; CMYK_C…CMYK_K or 4CLR_1…4CLR_4;
// CMY_C…CMY_Y or 3CLR_1…3CLR_3; nCLR_1…nCLR_n for an n-colour space) and the
// colour, LAB_L, _A, _B or else XYZ_X, _Y, _Z (Y 100 for the perfect white,
// D50) converted to Lab. Device values are percent unless the header's
// MAX_DEVICE_VALUE keyword gives another full scale (255, 1). Other keywords,
// other fields and # comments are ignored. Whatever is wrong with the file
// (fields that do not fit the source, a duplicate field, a line with too
// few or too many values, a value that is not a number, no END_DATA) throws
// TiffproofError naming the line.
class CgatsReader {
public:
    // intake: where the samples go; whatever the simple format put there
    // from the header lines is dropped once the file shows as CGATS.
    CgatsReader(const std::string& path, const SampleDevice& device, SampleIntake& intake);

    // Takes line number (from 1). True when the line belonged to CGATS.
    bool line(std::string_view text, size_t number);
    // The file ended after line lastLine.
    void finish(size_t lastLine) const;

private:
    enum class State { Header, Format, BetweenTables, Data, Done };
    struct Field {
        std::string name;
        size_t line;
    };

    [[noreturn]] void fail(size_t line, const std::string& why) const;
    bool headerLine(std::string_view text, size_t number);
    void formatToken(const std::string& token, size_t number);
    void chooseFields(size_t number);
    void dataLine(const std::vector<std::string>& tokens, size_t number);
    double number(const std::vector<std::string>& tokens, int field, size_t line) const;

    std::string path_;
    SampleDevice device_;
    SampleIntake& intake_;
    State state_ = State::Header;
    double fullScale_ = 100.0;
    std::vector<Field> fields_;
    std::vector<int> deviceFields_;  // field index per channel
    bool inkGray_ = false;           // GRAY_K: ink, the gray value is its complement
    int colourFields_[3] = {-1, -1, -1};
    bool xyz_ = false;
};

}  // namespace tiffproof
