// Parameter files: the version-15 layout byte for byte, older versions built
// from the layout's offset table, load clamps, damaged files, the INI subset,
// and the order in which the device is read and written.
#include "app/device/device_parameters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/shell/common/app_settings.h"
#include "tests/app/support/app_files_fixture.h"
#include "tests/app/support/programmable_driver.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Field offsets of the version-15 layout with empty strings.
constexpr size_t kBands = 145, kMicGroup = 205, kKernHp = 229, kKernVs = 281, kLoudness = 329, kReserved4 = 397;
// 402 bytes is a version-15 file whose strings are empty, one length byte each.
constexpr size_t kFullSize = 402;

// Raw copies in host byte order, matching what the archive writes on this platform.
void PutInt(Bytes* b, size_t at, int32_t v) { std::memcpy(b->data() + at, &v, 4); }
void PutFloat(Bytes* b, size_t at, float v) { std::memcpy(b->data() + at, &v, 4); }
int32_t IntAt(const Bytes& b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// A version-15 image with every 4-byte field at offset o holding o (floats o / 2).
Bytes Version15Image() {
  // Byte 4 stays 0, the empty device id's length byte, so the first 4-byte field starts at 5.
  Bytes b(kFullSize, 0);
  PutInt(&b, 0, 15);
  // Every 4-byte slot from 5 to 397 holds its own offset; for example, 181 is m_eq_nBands[9],
  // since 145 + 9 * 4 = 181. Byte 401 stays zero.
  for (size_t o = 5; o + 4 <= 401; o += 4) PutInt(&b, o, static_cast<int32_t>(o));
  // Slots 17 to 121 are floats holding half their offset, so 17 reads as 8.5.
  for (size_t o = 17; o < 125; o += 4) PutFloat(&b, o, static_cast<float>(o) / 2);
  PutFloat(&b, 245, 122.5f);
  // Offsets 225, 233, 277 and 285 would otherwise hold their offsets, which the load clamps
  // replace, and the round trip would not match byte for byte.
  PutInt(&b, 225, 2);  // values that pass the load clamps
  PutInt(&b, 233, 1);
  PutInt(&b, 277, 6);
  PutInt(&b, 285, 2);
  return b;
}

// The same record as an older version writes it: the fields that version
// lacks are cut out of the image.
Bytes OlderImage(int version) {
  Bytes full = Version15Image();
  struct Gap {
    size_t at, size;
    int since;
  } gaps[] = {{kBands, 40, 14}, {kMicGroup, 16, 15}, {kKernHp, 8, 11}, {kKernVs, 8, 11},
              {kLoudness, 32, 12}, {kReserved4, 5, 14}};
  Bytes out;
  for (size_t o = 0; o < full.size(); ++o) {
    bool cut = false;
    // A byte is cut when this version is older than the version that added its field.
    for (const Gap& g : gaps) cut = cut || (version < g.since && o >= g.at && o < g.at + g.size);
    if (!cut) out.push_back(full[o]);
  }
  // The version word is rewritten after cutting; the cuts never touch bytes 0 to 3.
  PutInt(&out, 0, version);
  return out;
}

class ParameterFileTest : public apptest::AppFilesTest {
 protected:
  static constexpr const char* kPath = "C:\\params.dat";
  void WriteBytes(const Bytes& b) { WriteWhole(kPath, std::string(b.begin(), b.end())); }
  Bytes ReadBytes() {
    const std::string text = ReadWhole(kPath);
    return Bytes(text.begin(), text.end());
  }
  // Loads the file through an archive as LoadParamsFile does; false on a damaged file.
  bool Load(CDeviceParameters* record) {
    CFile file;
    if (!file.Open(kPath, CFile::modeRead)) return false;
    try {
      CArchive ar(&file, CArchive::load);
      record->Serialize(ar);
    } catch (CException* e) {
      e->Delete();
      return false;
    }
    return true;
  }
  void Store(CDeviceParameters* record) {
    CFile file(kPath, CFile::modeCreate | CFile::modeReadWrite);
    CArchive ar(&file, CArchive::store);
    record->Serialize(ar);
    // Closing the archive flushes it before the file closes at scope end, so ReadBytes sees the
    // whole record.
    ar.Close();
  }
};

TEST_F(ParameterFileTest, NewRecordStoresAsTheFourHundredTwoByteFile) {
  CDeviceParameters empty;
  // A default record stores version 15 followed by zeros only.
  Store(&empty);
  Bytes expected(kFullSize, 0);
  PutInt(&expected, 0, 15);
  EXPECT_EQ(ReadBytes(), expected);
}

TEST_F(ParameterFileTest, EveryFieldSitsAtItsOffsetAndRoundTrips) {
  WriteBytes(Version15Image());
  CDeviceParameters record;
  ASSERT_TRUE(Load(&record));
  EXPECT_EQ(record.m_dwSpeakerConfig, 5);
  EXPECT_EQ(record.m_shift_fListenerX, 17 / 2.0f);
  EXPECT_EQ(record.m_shift_fSpeakerZ[7], 121 / 2.0f);
  EXPECT_EQ(record.m_env_bEnable, 125);
  EXPECT_EQ(record.m_eq_nBands[9], 181);
  EXPECT_EQ(record.m_mic_nMagicVoice, 217);
  EXPECT_EQ(record.m_dts_fCenterGain, 122.5f);
  EXPECT_EQ(record.m_prologic_dwPanorama, 269);
  EXPECT_EQ(record.m_spk_nLoudness[0], 329);
  EXPECT_EQ(record.m_dwReserved3[8], 393);
  EXPECT_EQ(record.m_dwReserved4, 397);
  Store(&record);
  // The round trip must give the same bytes, reserved fields included.
  EXPECT_EQ(ReadBytes(), Version15Image()) << "reserved fields included";
}

TEST_F(ParameterFileTest, OlderVersionsLoadTheirFieldsInPlace) {
  const struct {
    int version;
    bool bands, mic, kern, loudness;
  } cases[] = {{10, false, false, false, false}, {11, false, false, true, false}, {13, false, false, true, true},
               {14, true, false, true, true}, {99, true, true, true, true}};
  for (const auto& c : cases) {
    Bytes image = c.version > 15 ? Version15Image() : OlderImage(c.version);
    if (c.version > 15) PutInt(&image, 0, c.version);
    WriteBytes(image);
    CDeviceParameters record;
    ASSERT_TRUE(Load(&record)) << c.version;
    EXPECT_EQ(record.m_eq_nBands[0], c.bands ? 145 : 0) << c.version;
    EXPECT_EQ(record.m_mic_bEffectState, c.mic ? 205 : 0) << c.version;
    EXPECT_EQ(record.m_kernhp_bEnable, c.kern ? 229 : 0) << c.version;
    // Kern virtual-speaker mode reads 2, the value placed at 285 to pass the clamp.
    EXPECT_EQ(record.m_kernvs_dwMode, c.kern ? 2 : 0) << c.version;
    // Loudness[7] sits at 329 + 7 * 4 = 357.
    EXPECT_EQ(record.m_spk_nLoudness[7], c.loudness ? 357 : 0) << c.version;
    // Fields every version has land at their right place whatever was cut before them.
    EXPECT_EQ(record.m_dh_bEnable, 221) << c.version;
    EXPECT_EQ(record.m_prologic_dwWidth, 261) << c.version;
    EXPECT_EQ(record.m_dwReserved3[0], 361) << c.version;
  }
}

TEST_F(ParameterFileTest, OutOfRangeModesLoadAsDefaults) {
  const struct {
    size_t at;
    int32_t stored;
    int CDeviceParameters::*field;
    int loaded;
  } cases[] = {
      {133, -4, &CDeviceParameters::m_env_iSize, 1},          {225, 0, &CDeviceParameters::m_dh_RoomType, 3},
      {225, 4, &CDeviceParameters::m_dh_RoomType, 3},         {233, 3, &CDeviceParameters::m_kernhp_nMode, 0},
      {277, 7, &CDeviceParameters::m_virtualspeaker_dwMode, 5}, {277, -1, &CDeviceParameters::m_virtualspeaker_dwMode, 5},
      {285, -1, &CDeviceParameters::m_kernvs_dwMode, 0},      {277, 4, &CDeviceParameters::m_virtualspeaker_dwMode, 4},
  };
  for (const auto& c : cases) {
    Bytes image = Version15Image();
    PutInt(&image, c.at, c.stored);
    WriteBytes(image);
    CDeviceParameters record;
    ASSERT_TRUE(Load(&record));
    EXPECT_EQ(record.*c.field, c.loaded) << c.at << " " << c.stored;
  }
}

TEST_F(ParameterFileTest, StringsTakeTheArchiveLengthForms) {
  CDeviceParameters record;
  record.m_strDevId = CString(std::string(300, 'd').c_str());
  Store(&record);
  const Bytes bytes = ReadBytes();
  // 300 characters exceed the one-byte length form: 0xFF and a 16-bit length make 303 bytes in
  // place of the empty string's 1, giving 302 more.
  ASSERT_EQ(bytes.size(), kFullSize + 302);
  EXPECT_EQ(bytes[4], 0xFF);
  EXPECT_EQ(bytes[5] | bytes[6] << 8, 300);
  // The text runs from byte 7 to 306, and the speaker configuration, still 0, follows at 307.
  EXPECT_EQ(IntAt(bytes, 7 + 300), 0) << "the speaker configuration follows the text";

  // A UTF-16 device id is accepted and read as ANSI text.
  Bytes wide = {15, 0, 0, 0, 0xFF, 0xFE, 0xFF, 2, 'I', 0, 'D', 0};
  Bytes rest = Version15Image();
  wide.insert(wide.end(), rest.begin() + 5, rest.end());
  WriteBytes(wide);
  CDeviceParameters fromWide;
  ASSERT_TRUE(Load(&fromWide));
  EXPECT_STREQ(fromWide.m_strDevId, "ID");
  EXPECT_EQ(fromWide.m_dwReserved4, 397);
}

class ParamsTransferTest : public ParameterFileTest {
 protected:
  apptest::ScopedScriptedDriver scripted_;
  apptest::ProgrammableDriver& device() { return *scripted_.driver; }
};

TEST_F(ParamsTransferTest, LoadSendsTheRecordInItsOrderAndNeverTheStoredOnlyFields) {
  Bytes image = Version15Image();
  // Offset 13 is the shifter's enable word.
  PutInt(&image, 13, 1);  // shifter on
  WriteBytes(image);
  ASSERT_TRUE(CDriverInstance2::GetInstance()->LoadParamsFile(kPath));
  std::vector<std::string> names;
  for (const std::string& call : device().trace) names.push_back(call.substr(0, call.find('(')));
  // The shifter is set, then listener x, y and z, then set again before the speaker positions.
  const std::vector<std::string> head = {"SetShifter", "SetLx", "SetLy", "SetLz", "SetShifter", "SetPos0x"};
  ASSERT_GE(names.size(), head.size());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6), head);
  auto at = [&](const std::string& name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  // Environment, EQ, microphone effect before karaoke, headphone, Neo:PC, Pro Logic, virtual speakers.
  const char* order[] = {"SetPos7z", "SetEnvOn", "SetEnvSize", "SetEqOn", "SetBand9", "SetMicOn", "SetMagic",
                         "SetKaraoke", "SetDhOn", "SetKhMode", "SetNeoOn", "SetNeoParam", "SetPlOn", "SetPlPan",
                         "SetVsOn", "SetKvMode"};
  // Each name in the list must come before the next one.
  for (size_t i = 1; i < std::size(order); ++i) EXPECT_LT(at(order[i - 1]), at(order[i])) << order[i];
  EXPECT_EQ(names.back(), "SetKvMode");
  // Pos3y is 0.05 whatever the file holds.
  EXPECT_EQ(device().floats["Pos3y"], 0.05f) << "the shifter height is forced";
  for (const char* never : {"SetSpkData", "SetSpdif", "SetFlexBass", "SetLoudness0"}) {
    // at() returns names.size() for a call never made.
    EXPECT_EQ(at(never), static_cast<long>(names.size())) << never;
  }
}

TEST_F(ParamsTransferTest, ShifterOffSendsNoSpeakerPosition) {
  // This first file is overwritten at once; only the one with the shifter off is loaded.
  WriteBytes(Version15Image());  // shifter word holds 13: on
  Bytes image = Version15Image();
  PutInt(&image, 13, 0);
  WriteBytes(image);
  ASSERT_TRUE(CDriverInstance2::GetInstance()->LoadParamsFile(kPath));
  for (const std::string& call : device().trace) EXPECT_EQ(call.find("SetPos"), std::string::npos) << call;
}

TEST_F(ParamsTransferTest, DamagedOrMissingFilesSendNothing) {
  Bytes image = Version15Image();
  // Cut to 300 bytes, the file ends within the record.
  image.resize(300);
  WriteBytes(image);
  EXPECT_FALSE(CDriverInstance2::GetInstance()->LoadParamsFile(kPath));
  EXPECT_FALSE(CDriverInstance2::GetInstance()->LoadParamsFile("C:\\none.dat"));
  // 0xFF followed by 0x2710 declares 10000 characters in a seven-byte file.
  Bytes longText = {15, 0, 0, 0, 0xFF, 0x10, 0x27};  // a 10000-byte text in a short file
  WriteBytes(longText);
  EXPECT_FALSE(CDriverInstance2::GetInstance()->LoadParamsFile(kPath));
  EXPECT_TRUE(device().trace.empty());
  EXPECT_EQ(ReadBytes(), longText) << "the file is left as it was";
}

TEST_F(ParamsTransferTest, SaveReadsTheDeviceAndWritesVersionFifteen) {
  // Checked below at 5 (speaker data), kLoudness + 8 (loudness 2), kBands + 16 (band 4) and 245
  // (the Neo:PC gain).
  device().ints["SpkData"] = 6;
  device().ints["Loudness2"] = -12;
  device().floats["NeoGain"] = 0.25f;
  device().ints["Band4"] = 7;
  device().failing.insert("GetEnvOn");
  // The save still succeeds and writes the full file even though the GetEnvOn read fails.
  ASSERT_TRUE(CDriverInstance2::GetInstance()->SaveParamsFile(kPath));
  const Bytes bytes = ReadBytes();
  ASSERT_EQ(bytes.size(), kFullSize);
  EXPECT_EQ(IntAt(bytes, 0), 15);
  EXPECT_EQ(IntAt(bytes, 5), 6);
  EXPECT_EQ(IntAt(bytes, kLoudness + 8), -12);
  EXPECT_EQ(IntAt(bytes, kBands + 16), 7);
  float gain;
  std::memcpy(&gain, bytes.data() + 245, 4);
  EXPECT_EQ(gain, 0.25f);

  CDeviceParameters record;
  EXPECT_FALSE(CDriverInstance2::GetInstance()->ReadDeviceParameters(&record))
      << "one failed read makes the whole read fail";
  device().failing.clear();
  EXPECT_TRUE(CDriverInstance2::GetInstance()->ReadDeviceParameters(&record));
  device().failing.insert("SetEnvOn");
  EXPECT_FALSE(CDriverInstance2::GetInstance()->WriteDeviceParameters(&record))
      << "an early failed write is not hidden by later successes";
}

TEST_F(ParamsTransferTest, SnapshotIsTakenOnce) {
  CAppSettings* settings = CAppSettings::GetInstance();
  settings->InitModulePaths();
  settings->InitUserSettingsFile();
  const std::string snapshot = settings->SettingsFolder() + "kvui_dev_cur_params.dat";
  WriteWhole(snapshot.c_str(), "kept");
  // An existing snapshot is kept as it is; only after its deletion is a new 402-byte one written.
  CDriverInstance2::GetInstance()->SaveCurrentParamsOnce();
  EXPECT_EQ(ReadWhole(snapshot), "kept");
  DeleteFileA(snapshot.c_str());
  CDriverInstance2::GetInstance()->SaveCurrentParamsOnce();
  EXPECT_EQ(ReadWhole(snapshot).size(), kFullSize);
}

TEST_F(ParameterFileTest, IniSubsetExportsAndImportsOnlyItsKeys) {
  CDeviceParameters record;
  record.m_prologic_dwDimension = 7;
  record.m_dh_RoomType = 2;
  record.m_dwSpeakerConfig = 6;
  const CString ini = "C:\\params.dat.ini";
  record.ExportIni(ini);
  char text[64];
  // The INI's version section names version 15.
  GetPrivateProfileStringA("Pelion APP Mode", "Version", "", text, sizeof text, ini);
  EXPECT_STREQ(text, "version 15");
  EXPECT_EQ(GetPrivateProfileIntA("Prologic", "m_prologic_dwDimension", -1, ini), 7u);
  EXPECT_EQ(GetPrivateProfileIntA("Dolby_Headphone", "m_dh_RoomType", -1, ini), 2u);

  // The imported file holds a non-number for the width and leaves out the panorama key.
  WriteWhole(ini, "[Prologic]\r\nm_prologic_dwMode=3\r\nm_prologic_dwWidth=abc\r\n[EQ]\r\nm_eq_bEnable=1\r\n");
  CDeviceParameters imported;
  imported.m_prologic_dwPanorama = 9;
  imported.ImportIni(ini);
  EXPECT_EQ(imported.m_prologic_dwMode, 3);
  // A value that is not a number imports as 0.
  EXPECT_EQ(imported.m_prologic_dwWidth, 0) << "not a number";
  EXPECT_EQ(imported.m_eq_bEnable, 1);
  EXPECT_EQ(imported.m_prologic_dwPanorama, 9) << "a missing key leaves the field";
}

}  // namespace
