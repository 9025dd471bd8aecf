// The channel's section of the profile, its calibration block and calibration files, and the
// commands that change its processing.
#include "AcqChannel.h"

#include "CommaText.h"
#include "Dialogs.h"
#include "IniFile.h"
#include "NumText.h"

#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <mutex>
#include <optional>

namespace {

std::mutex delayResolverMutex;
DelayCalibrResolver& delayResolver()
{
    static DelayCalibrResolver r;
    return r;
}

void error(const std::string& text)
{
    MessageDlg(QString::fromStdString(text), MsgType::Error, mbOK);
}

// The profile's structure form of a byte block: two upper-case hex digits per byte, then two for
// the sum of all bytes modulo 256.
std::string structText(const std::vector<double>& values)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(values.size() * 16 + 2);
    unsigned sum = 0;
    for (double v : values) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int b = 0; b < 8; ++b) {
            const unsigned byte = static_cast<unsigned>((bits >> (8 * b)) & 0xFF);
            sum += byte;
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
    }
    out += digits[(sum >> 4) & 15];
    out += digits[sum & 15];
    return out;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads back exactly n doubles with a matching sum; every value must be a finite number.
bool parseStruct(const std::string& text, size_t n, std::vector<double>& values)
{
    if (text.size() != 2 * (n * 8 + 1)) return false;
    values.assign(n, 0.0);
    unsigned sum = 0;
    auto byteAt = [&](size_t i, unsigned& byte) {
        const int hi = hexDigit(text[2 * i]), lo = hexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        byte = static_cast<unsigned>(hi * 16 + lo);
        return true;
    };
    for (size_t k = 0; k < n; ++k) {
        uint64_t bits = 0;
        for (int b = 0; b < 8; ++b) {
            unsigned byte;
            if (!byteAt(k * 8 + static_cast<size_t>(b), byte)) return false;
            sum += byte;
            bits |= static_cast<uint64_t>(byte) << (8 * b);
        }
        std::memcpy(&values[k], &bits, sizeof bits);
        if (!std::isfinite(values[k])) return false;
    }
    unsigned stored;
    return byteAt(n * 8, stored) && stored == (sum & 0xFF);
}

// A table as the doubles it holds, in the digits structText writes ("3e" and "3E" are one byte);
// a text that holds no table stays as it is.
std::string structForm(const std::string& text)
{
    std::vector<double> values;
    if (text.size() % 16 != 2 || !parseStruct(text, text.size() / 16, values)) return text;
    return structText(values);
}

std::string absolutePath(const std::string& path)
{
    return QFileInfo(QString::fromStdString(path)).absoluteFilePath().toStdString();
}

} // namespace

DelayCalibrResolver TAcqChannel::SetDelayCalibrResolver(DelayCalibrResolver r)
{
    std::lock_guard lock(delayResolverMutex);
    DelayCalibrResolver previous = std::move(delayResolver());
    delayResolver() = std::move(r);
    return previous;
}

// ---------------------------------------------------------------------------------------------
// Calibration block

bool TAcqChannel::WriteCalibration(TIniFile* profile, const std::string& section) const
{
    if (!profile) return false;
    TIniChanges nothingKnown;  // a file of its own: every key is written
    return writeCalibration(*profile, nothingKnown, section);
}

bool TAcqChannel::writeCalibration(TIniFile& profile, TIniChanges& known, const std::string& section) const
{
    // The calibration is stored whole or not at all: coefficients of two instances mixed would be
    // a calibration neither of them made.
    // Their numbers are compared, not their texts: a coefficient stored as "1.50", or with the
    // decimal comma of another locale, is no change of this instance.
    const TIniChanges::Form integer = TIniChanges::IntegerForm, number = TIniChanges::FloatForm;
    TIniChanges::Entries calibration{{"ChannelElements", std::to_string(ChannelElements), integer},
                                     {"CustomCalibration", std::to_string(CustomCalibration), integer}};
    if (CustomCalibration != 0) {
        calibration.push_back({"CalibrXType", std::to_string(CalibrXType), integer});
        calibration.push_back({"CalibrB0", FormatFloat(CalibrB0), number});
        calibration.push_back({"CalibrB1", FormatFloat(CalibrB1), number});
        calibration.push_back({"CalibrB2", FormatFloat(CalibrB2), number});
    }
    bool ok = known.WriteTogether(profile, section, calibration);

    // The markers are one setting too: their count and their lines are stored together, and the
    // keys of markers that are gone go with them. Markers left as they were here are not stored,
    // so those another instance stored meanwhile stay.
    const int count = Markers.Count();
    TIniChanges::Entries markers{{"MarkersCount", std::to_string(count), integer}};
    for (int j = 0; j < count; ++j)
        if (const VyrSpecMarker* m = Markers[j])
            markers.push_back({"Marker" + std::to_string(j), MarkerLine(*m), MarkerLineForm});
    return StoreSetting(profile, known, section, markers,
                        [count](const std::string& key) { return GoneMarkerKey(key, count); }) &&
           ok;
}

// A calibration block as its section holds it, checked against the channel; nothing of the
// channel is changed by reading it.
struct TAcqChannel::CalibrationBlock {
    bool calibrate = false;  // the coefficients are taken
    int type = 0, xType = 0;
    double b0 = 0, b1 = 0, b2 = 0;
    std::vector<std::unique_ptr<VyrSpecMarker>> markers;
};

namespace {

// The key's value; none when the section lacks it. A value is one line, so a line end stands for
// a missing key.
std::optional<std::string> valueOf(const TIniSection& values, const std::string& key)
{
    std::string v = values.ReadString(key, "\n");
    if (v == "\n") return std::nullopt;
    return v;
}

bool hasInteger(const TIniSection& values, const std::string& key)
{
    const std::optional<std::string> v = valueOf(values, key);
    int i = 0;
    return v && ParseInt(*v, i);
}

bool hasFloat(const TIniSection& values, const std::string& key)
{
    const std::optional<std::string> v = valueOf(values, key);
    double d = 0;
    return v && ParseFloatAnySeparator(*v, d);
}

// Whether a calibration file's block holds every key that its calibration and markers need, each
// readable: a file cut short or damaged lacks some.
bool blockComplete(const TIniSection& values)
{
    if (!hasInteger(values, "CustomCalibration") || !hasInteger(values, "MarkersCount")) return false;
    const int type = values.ReadInteger("CustomCalibration", 0);
    if (type == 1 || type == 2) {
        if (!hasInteger(values, "CalibrXType") || !hasFloat(values, "CalibrB0") || !hasFloat(values, "CalibrB1"))
            return false;
        if (type == 2 && !hasFloat(values, "CalibrB2")) return false;
    }
    const int count = values.ReadInteger("MarkersCount", 0);
    if (count < 0 || count > values.Count()) return false;
    for (int j = 0; j < count; ++j) {
        const std::optional<std::string> line = valueOf(values, "Marker" + std::to_string(j));
        if (!line || CommaTextSplit(*line).size() != 5) return false;
    }
    return true;
}

} // namespace

bool TAcqChannel::readCalibrationBlock(const TIniFile& profile, const std::string& section, bool whole,
                                       CalibrationBlock& block) const
{
    // The section is read once; every marker then finds its key at once.
    const TIniSection values(profile, section);
    const int n = ChannelElements;
    if (n <= 0) return false;
    const int m = values.ReadInteger("ChannelElements", 0);
    if (m <= 0) {
        if (whole) error(absolutePath(profile.FileName()) + " is not a calibration file.");
        return false;
    }
    if (whole && !blockComplete(values)) {
        error("The calibration file " + absolutePath(profile.FileName()) +
              " is damaged or incomplete.\nCannot setup calibration!");
        return false;
    }
    double r = 1.0;
    if (m != n) {
        const std::string question = section + ":\n" + "The calibration and/or markers data in file:\n" +
                                     absolutePath(profile.FileName()) + "\n" +
                                     "is for different number of channel elements.\n" +
                                     "The data will be rescaled. Do you want to continue?";
        if (MessageDlg(QString::fromStdString(question), MsgType::Confirmation, mbYesNo) != mrYes) return false;
        r = static_cast<double>(n) / m;
    }

    // A calibration that cannot be taken refuses a whole file; in the channel's own section the
    // markers are still taken, as they are all that is left of it.
    bool refused = false;
    block.type = values.ReadInteger("CustomCalibration", 0);
    if (block.type == 1 || block.type == 2) {
        block.xType = values.ReadInteger("CalibrXType", -1);
        if (block.xType != 0 && block.xType != 1) {
            error("Unknown x-axis type.\nCannot setup calibration!");
            refused = true;
        } else {
            block.b2 = block.type == 2 ? ReadFloatAnySeparator(values, "CalibrB2", 0) / (r * r) : 0.0;
            block.b1 = ReadFloatAnySeparator(values, "CalibrB1", 0) / r;
            block.b0 = ReadFloatAnySeparator(values, "CalibrB0", 0);
            block.calibrate = CalibrationAcceptable(block.type, block.xType, block.b0, block.b1, block.b2);
            if (!block.calibrate) {
                error("Improper calibration coefficients.\nCannot setup calibration!");
                refused = true;
            }
        }
    } else if (block.type != 0) {
        error("Unknown calibration type.\nCannot setup calibration!");
        refused = true;
    }
    if (refused && whole) return false;

    const int count = PossibleEntries(values, values.ReadInteger("MarkersCount", 0));
    for (int j = 0; j < count; ++j) {
        auto marker = std::make_unique<VyrSpecMarker>();
        const std::string line = values.ReadString("Marker" + std::to_string(j), "");
        const MarkerLineStatus status = ParseMarkerLine(line, n - 1, r, *marker);
        if (status == MarkerLineStatus::Ok)
            block.markers.push_back(std::move(marker));
        else if (status != MarkerLineStatus::NotFiveItems)
            error(MarkerLineMessage(status, marker->Name));
    }
    return true;
}

void TAcqChannel::installCalibrationBlock(CalibrationBlock& block)
{
    if (block.calibrate) SetCalibration(block.type, block.xType, block.b0, block.b1, block.b2);
    Markers.Clear();
    for (auto& m : block.markers) Markers.Add(std::move(m));
}

void TAcqChannel::ReadCalibration(const TIniFile* profile, const std::string& section)
{
    if (!profile) return;
    CalibrationBlock block;
    if (readCalibrationBlock(*profile, section, false, block)) installCalibrationBlock(block);
}

bool TAcqChannel::LoadCalibrationFile(const std::string& path)
{
    TIniFile file(path);
    // A file that cannot be read reads as one without keys: told as what it is, not as a file of
    // another kind.
    if (!file.FileExists() || file.ReadFailed()) {
        std::string why = file.ReadError();
        struct stat st {};
        if (why.empty()) why = std::strerror(::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : ENOENT);
        error("Unable to open:\n  " + absolutePath(path) + "\n  " + why);
        return false;
    }
    // Read and checked whole first: a file refused, or declined, changes nothing, in the channel
    // or in the profile.
    CalibrationBlock block;
    if (!readCalibrationBlock(file, "Calibration", true, block)) return false;
    installCalibrationBlock(block);
    ApplyCalibration();
    if (view_) view_->PlotSpectrum();
    StoreUserSettings();
    return true;
}

bool TAcqChannel::StoreCalibrationFile(const std::string& path)
{
    if (CustomCalibration == 0) return false;
    TIniFile file(path);
    std::string reason;
    file.SetFailureHandler([&reason](const std::string&, const std::string& why) { reason = why; });
    {
        // One replacement of the file for all its keys: a store cut short leaves the file as it
        // was, never with half of a calibration.
        TIniFile::Batch group(file);
        WriteCalibration(&file, "Calibration");
    }
    if (!file.WriteFailed()) return true;
    error(reason.empty() ? std::string("Unable to write calibration!") : "Unable to write calibration!\n" + reason);
    return false;
}

void TAcqChannel::ValidateEQNames(bool quiet)
{
    // The same curves that equalisation uses; without them there is nothing to check against.
    const SpecSensResolver find = SensitivityResolver();
    if (!find) return;
    for (auto it = EQNames.begin(); it != EQNames.end();) {
        if (it->empty() || find(*it)) {
            ++it;
            continue;
        }
        if (!quiet)
            error(GetTitle(true) + ":\n" + "Can't find \"" + *it + "\"\n" +
                  "in the database! This spectral sensitivity curve\n" +
                  "will be removed from the data acquisition channel.");
        it = EQNames.erase(it);
    }
}

void TAcqChannel::ValidateDelayCalibr(bool quiet)
{
    DelayCalibrResolver find;
    {
        std::lock_guard lock(delayResolverMutex);
        find = delayResolver();
    }
    if (!find || DelayCalibr.empty() || find(DelayCalibr)) return;
    if (!quiet)
        error(GetTitle(true) + ":\n" + "Can't find \"" + DelayCalibr + "\"\n" +
              "in the delay calibrations database! The delay calibration\n" +
              "will be removed from the data acquisition channel.");
    DelayCalibr.clear();
}

// ---------------------------------------------------------------------------------------------
// The channel's section

void TAcqChannel::readSpectrumKeys(const TIniFile* profile, const std::string& section)
{
    const int n = profile->ReadInteger(section, "SpData_N_Samples", 0);
    if (n <= 0) return;
    // A count beyond what a source can deliver is a damaged entry: nothing is made of it.
    double* y = n <= kMaxChannelElements ? static_cast<double*>(std::calloc(static_cast<size_t>(n), sizeof(double)))
                                         : nullptr;
    std::vector<double> sum;
    if (y) {
        try {
            sum.assign(static_cast<size_t>(n), 0.0);
        } catch (const std::bad_alloc&) {
            std::free(y);
            y = nullptr;
        }
    }
    if (!y) {
        error("Unable to setup " + section + "!\nOut of memory.");
        return;
    }
    lmvn_free(&SpData, 1);
    SpData.n_samples = n;
    SpData.y = y;
    SpData.x_type = LMVN_DOMAIN_WAVELENGTH;
    SpData.x_mode = LMVN_XMODE_LINEAR;
    // One point has no step of its own; it keeps the full range as its step.
    SpData.x_scale.c.a = 3.6e-7 / (n > 1 ? n - 1 : 1);
    SpData.x_scale.c.b = 4e-7;
    ChannelElements = n;
    AccumSum = std::move(sum);

    ReadCalibration(profile, section);
    ApplyCalibration();
    if (CustomCalibration != 0) return;

    const int xType = profile->ReadInteger(section, "SpData_X_Type", -1);
    if (xType != 0 && xType != 1) {
        error("Invalid x-axis type in profile.\nCannot restore data calibration!");
        return;
    }
    const int mode = profile->ReadInteger(section, "SpData_X_Mode", -1);
    if (mode == 0) {
        const double a = ReadFloatAnySeparator(profile, section, "SpData_X_Scale_C_A", 0);
        const double b = ReadFloatAnySeparator(profile, section, "SpData_X_Scale_C_B", 0);
        if (!(std::fabs(a) > 1e-100 && std::fabs(b) > 1e-100 && std::isfinite(a) && std::isfinite(b))) {
            error("Wrong calibration coefficients in profile.\nCannot restore data calibration!");
            return;
        }
        SpData.x_scale.c.a = a;
        SpData.x_scale.c.b = b;
        SpData.x_type = xType;
        SpData.x_mode = LMVN_XMODE_LINEAR;
    } else if (mode == 1) {
        std::vector<double> table;
        if (!parseStruct(profile->ReadString(section, "SpData_X_Scale_X", ""), static_cast<size_t>(n), table)) {
            error("Error reading profile structure.\nCannot restore data calibration!");
            return;
        }
        auto* x = static_cast<double*>(std::malloc(static_cast<size_t>(n) * sizeof(double)));
        if (!x) {
            error("Out of memory reading profile structure.\nCannot restore data calibration!");
            return;
        }
        std::memcpy(x, table.data(), static_cast<size_t>(n) * sizeof(double));
        SpData.x_scale.x = x;
        SpData.x_type = xType;
        SpData.x_mode = LMVN_XMODE_TABLE;
    } else {
        error("Invalid calibration mode in profile.\nCannot restore data calibration!");
    }
}

void TAcqChannel::writeSpectrumKeys(TIniFile* profile, const std::string& section) const
{
    writeCalibration(*profile, stored_, section);
    stored_.WriteInteger(*profile, section, "SpData_N_Samples", SpData.n_samples);
    if (CustomCalibration != 0) {
        stored_.DeleteKey(*profile, section, "SpData_X_Scale_X");
        stored_.DeleteKey(*profile, section, "SpData_X_Scale_C_A");
        stored_.DeleteKey(*profile, section, "SpData_X_Scale_C_B");
        return;
    }
    stored_.WriteInteger(*profile, section, "SpData_X_Type", SpData.x_type);
    stored_.WriteInteger(*profile, section, "SpData_X_Mode", SpData.x_mode);
    if (SpData.x_mode == LMVN_XMODE_TABLE && SpData.x_scale.x && SpData.n_samples > 0) {
        stored_.WriteString(*profile, section, "SpData_X_Scale_X",
                            structText(std::vector<double>(SpData.x_scale.x, SpData.x_scale.x + SpData.n_samples)),
                            structForm);
        stored_.DeleteKey(*profile, section, "SpData_X_Scale_C_A");
        stored_.DeleteKey(*profile, section, "SpData_X_Scale_C_B");
    } else {
        stored_.WriteFloat(*profile, section, "SpData_X_Scale_C_A", SpData.x_scale.c.a);
        stored_.WriteFloat(*profile, section, "SpData_X_Scale_C_B", SpData.x_scale.c.b);
        stored_.DeleteKey(*profile, section, "SpData_X_Scale_X");
    }
}

void TAcqChannel::LoadProfile(TIniFile* profile)
{
    if (!profile) return;
    const std::string section = GetTitle(false);
    stored_.KnowSection(*profile, section);
    Alias = profile->ReadString(section, "Alias", "");
    UpdateTitle();
    if (view_) view_->LoadWindowProfile(profile, section, TAcqChannelView::ProfilePart::Placement);

    readSpectrumKeys(profile, section);

    if (view_) view_->LoadWindowProfile(profile, section, TAcqChannelView::ProfilePart::ViewOptions);
    const int units = profile->ReadInteger(section, "ChartXUnits", ChartXUnits);
    if (units >= 0 && units <= 4) {
        if (view_) view_->SetChartXUnits(units);
        ChartXUnits = units;
    }

    EQNames = CommaTextSplit(profile->ReadString(section, "EQNames", ""));
    if (!EQNames.empty()) EQNames.pop_back();
    Bypass = profile->ReadBool(section, "BypassEQ", Bypass);
    ValidateEQNames(false);
    BuildEqualization();

    DelayCalibr = profile->ReadString(section, "DelayCalibr", "");
    ValidateDelayCalibr(false);

    if (view_) view_->LoadWindowProfile(profile, section, TAcqChannelView::ProfilePart::Visibility);
    NewData = false;
    HotList.LoadFromProfile(profile, section);
    NAccumulations = std::max(1, profile->ReadInteger(section, "NAccumulations", NAccumulations));
}

void TAcqChannel::SaveProfile(TIniFile* profile)
{
    if (!profile) return;
    const std::string section = GetTitle(false);
    stored_.WriteString(*profile, section, "Alias", Alias);
    if (view_) view_->SaveWindowProfile(profile, stored_, section, TAcqChannelView::ProfilePart::Placement);
    writeSpectrumKeys(profile, section);
    if (view_) view_->SaveWindowProfile(profile, stored_, section, TAcqChannelView::ProfilePart::ViewOptions);
    writeUserKeys(profile, section);
}

void TAcqChannel::writeUserKeys(TIniFile* profile, const std::string& section) const
{
    stored_.WriteInteger(*profile, section, "ChartXUnits", ChartXUnits);
    writeEqualizationKeys(profile, section);
    HotList.SaveToProfile(*profile, stored_, section);
    stored_.WriteInteger(*profile, section, "NAccumulations", NAccumulations);
}

void TAcqChannel::writeEqualizationKeys(TIniFile* profile, const std::string& section) const
{
    // The last item is a stand-in, so that a list of one empty name survives as comma text. A
    // list that reads as the one known stays as it is written there: an empty list is spelt
    // ",dummy" at first and "\"\",dummy" once read back, and neither may change the file.
    const std::optional<std::string> known = stored_.Known(section, "EQNames");
    std::vector<std::string> knownNames = CommaTextSplit(known.value_or(""));
    if (!knownNames.empty()) knownNames.pop_back();
    if (!known || knownNames != EQNames)
        stored_.WriteString(*profile, section, "EQNames", CommaTextJoin(EQNames) + ",dummy");
    stored_.WriteBool(*profile, section, "BypassEQ", Bypass);
    stored_.WriteString(*profile, section, "DelayCalibr", DelayCalibr);
}

void TAcqChannel::StoreUserSettings()
{
    TIniFile* profile = Module ? Module->Profile() : nullptr;
    if (!profile) return;
    const std::string section = GetTitle(false);
    TIniFile::Batch batch(*profile);  // one replacement of the file at most
    stored_.WriteString(*profile, section, "Alias", Alias);
    writeSpectrumKeys(profile, section);
    writeUserKeys(profile, section);
}

// ---------------------------------------------------------------------------------------------
// Commands on the processing

void TAcqChannel::FillCalibrData(VyrCalibrData& r) const
{
    r.ChannelElements = ChannelElements;
    r.CustomCalibration = CustomCalibration;
    r.CalibrXType = CalibrXType;
    r.CalibrB0 = CalibrB0;
    r.CalibrB1 = CalibrB1;
    r.CalibrB2 = CalibrB2;
    Markers.CopyTo(&r.Markers);
    r.EQNames = EQNames;
    r.DelayCalibr = DelayCalibr;
}

template <class Change>
void TAcqChannel::reEqualize(Change change)
{
    // The shown spectrum is (raw x factors) - baseline, or raw - baseline while bypassed.
    const bool shown = HasData() && ChannelElements == SpData.n_samples;
    const bool withBaseline = shown && Baseline.size() == static_cast<size_t>(SpData.n_samples);
    if (withBaseline)
        for (size_t i = 0; i < Baseline.size(); ++i) SpData.y[i] += Baseline[i];
    if (shown && !Bypass) ApplyEqualization(true);
    change();
    if (shown && !Bypass) ApplyEqualization(false);
    if (withBaseline) SubtractBaseline();
}

void TAcqChannel::ChangeEqualization(std::vector<std::string> names)
{
    reEqualize([&] {
        EQNames = std::move(names);
        ValidateEQNames(false);
        BuildEqualization();
    });
    Redraw();
    StoreUserSettings();
}

void TAcqChannel::SetBypass(bool on)
{
    if (on == Bypass) return;
    reEqualize([&] { Bypass = on; });
    Redraw();
    StoreUserSettings();
}

bool TAcqChannel::ApplyHotListEntry(const VyrCalibrData& e)
{
    if (e.ChannelElements != ChannelElements &&
        MessageDlg("The number of channel elements in calibration is different\nfrom current! Continue?",
                   MsgType::Confirmation, mbYesNo) != mrYes)
        return false;
    if (!SetCalibration(e.CustomCalibration, e.CalibrXType, e.CalibrB0, e.CalibrB1, e.CalibrB2)) {
        error("Improper calibration coefficients.\nCannot setup calibration!");
        return false;
    }
    e.Markers.CopyTo(&Markers);
    DelayCalibr = e.DelayCalibr;
    ValidateDelayCalibr(false);
    ChangeEqualization(e.EQNames);  // stores the whole entry
    return true;
}

bool TAcqChannel::RecordBaseline()
{
    if (ChannelElements <= 0 || !HasData() || SpData.n_samples != ChannelElements) return false;
    const size_t n = static_cast<size_t>(ChannelElements);
    if (Baseline.size() == n) {
        for (size_t i = 0; i < n; ++i) Baseline[i] += SpData.y[i];
    } else {
        Baseline.assign(SpData.y, SpData.y + n);
    }
    SubtractBaseline();
    Redraw();
    return true;
}

bool TAcqChannel::SetAccumulationCount(int count)
{
    count = std::max(1, count);
    if (count == NAccumulations) return false;
    const bool hadBaseline = !Baseline.empty();
    Baseline.clear();
    NAccumulations = count;
    StoreUserSettings();
    return hadBaseline;
}
