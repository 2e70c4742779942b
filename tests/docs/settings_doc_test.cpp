// Keeps docs/settings.md true to the program: every value of the settings table is documented
// once, under its exact name, with its group, type and real default; the document names no value
// the program does not have; its flag bits and flag words are the detector's; and its example hive
// loads into exactly the values it claims.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/settings_store.h"
#include "filter/detector/motion_control.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_hive.h"

namespace {

// The video panel where the program's window places it: the document measures the default areas
// from its corner.
constexpr RECT kPanel = {152, 2, 792, 482};

// The flag word as the program stores it after its first start: the default with the overlay's
// text bits cleared and the area outline set.
constexpr DWORD kStartupClearedBits = MD_SHOW_CLOCK | MD_SHOW_EVENT_NUMBER | MD_SHOW_EVENT_FRAMES | MD_SHOW_LEVELS;

struct FlagBit {
  const char* name;
  DWORD value;
};
constexpr FlagBit kFlagBits[] = {
    {"MD_SHOW_CLOCK", MD_SHOW_CLOCK},
    {"MD_SHOW_EVENT_NUMBER", MD_SHOW_EVENT_NUMBER},
    {"MD_SHOW_EVENT_FRAMES", MD_SHOW_EVENT_FRAMES},
    {"MD_SHOW_LEVELS", MD_SHOW_LEVELS},
    {"MD_SHOW_AREAS", MD_SHOW_AREAS},
    {"MD_NTSC", MD_NTSC},
    {"MD_KEEP_PEAK", MD_KEEP_PEAK},
    {"MD_NO_VIEW", MD_NO_VIEW},
    {"MD_SINGLE_FRAME_TRIGGER", MD_SINGLE_FRAME_TRIGGER},
    {"MD_NO_BRIGHTNESS_GATE", MD_NO_BRIGHTNESS_GATE},
    {"MD_LOCAL_CLOCK", MD_LOCAL_CLOCK},
    {"MD_SPOT_MARK_BRIGHT", MD_SPOT_MARK_BRIGHT},
    {"MD_SPOT_MARK_OFF", MD_SPOT_MARK_OFF},
    {"MD_NO_TIMING", MD_NO_TIMING},
    {"MD_FULL_RATE", MD_FULL_RATE},
    {"MD_NO_SPOTS", MD_NO_SPOTS},
    {"MD_PER_PIXEL", MD_PER_PIXEL},
};

std::optional<DWORD> FlagByName(std::string_view name) {
  for (const FlagBit& bit : kFlagBits)
    if (name == bit.name) return bit.value;
  return std::nullopt;
}

// ---- Reading the document -----------------------------------------------------------------------

struct Line {
  int number;
  std::string text;
};

std::vector<Line> DocumentLines() {
  const std::string path = std::string(SKYVANE_SOURCE_DIR) + "/docs/settings.md";
  const std::string text = skyvane::test::ReadFile(path);
  EXPECT_FALSE(text.empty()) << "cannot read " << path;
  std::vector<Line> lines;
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) lines.push_back({number, line});
  return lines;
}

std::string Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

bool IsTableRow(const std::string& line) { return line.size() > 1 && line.front() == '|' && line.back() == '|'; }

// The cells of a table row "| a | b |", trimmed.
std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::string_view rest(row);
  rest.remove_prefix(1);
  rest.remove_suffix(1);
  for (;;) {
    const auto bar = rest.find('|');
    cells.push_back(Trim(rest.substr(0, bar)));
    if (bar == std::string_view::npos) return cells;
    rest.remove_prefix(bar + 1);
  }
}

// A table of the document: its header cells and its body rows.
struct Table {
  std::string section;  // the last level-2 heading above it
  std::string subsection;  // the last level-3 heading above it
  std::vector<std::string> header;
  std::vector<std::pair<int, std::vector<std::string>>> rows;  // line number, cells
};

std::vector<Table> Tables(const std::vector<Line>& lines) {
  std::vector<Table> tables;
  std::string section, subsection;
  bool inFence = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& text = lines[i].text;
    if (text.rfind("```", 0) == 0) inFence = !inFence;
    if (inFence) continue;
    if (text.rfind("## ", 0) == 0) {
      section = text.substr(3);
      subsection.clear();
    } else if (text.rfind("### ", 0) == 0) {
      subsection = text.substr(4);
    }
    if (!IsTableRow(text) || (i > 0 && IsTableRow(lines[i - 1].text))) continue;
    Table table{section, subsection, Cells(text), {}};
    std::size_t j = i + 2;  // past the header and its |---| line
    for (; j < lines.size() && IsTableRow(lines[j].text); ++j) table.rows.emplace_back(lines[j].number, Cells(lines[j].text));
    tables.push_back(std::move(table));
    i = j - 1;
  }
  return tables;
}

// "`mdt_leap`" -> "mdt_leap"; anything else -> empty.
std::string CodeSpan(const std::string& cell) {
  if (cell.size() < 3 || cell.front() != '`' || cell.back() != '`') return {};
  return cell.substr(1, cell.size() - 2);
}

// Every code span in a text.
std::vector<std::string> CodeSpans(const std::string& text) {
  std::vector<std::string> spans;
  static const std::regex kSpan("`([^`]+)`");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kSpan); it != std::sregex_iterator(); ++it)
    spans.push_back((*it)[1]);
  return spans;
}

// A number as the document writes it: decimal, or hexadecimal with 0x.
std::optional<std::int64_t> Number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 0);
  if (*end != '\0') return std::nullopt;
  return value;
}

// ---- The reference tables ---------------------------------------------------------------------

struct Documented {
  int line;
  SettingGroup group;
  std::string type;
  std::string defaultText;
};

std::optional<SettingGroup> GroupOfSection(const std::string& section) {
  if (section.find("Group A") != std::string::npos) return SettingGroup::A;
  if (section.find("Group B") != std::string::npos) return SettingGroup::B;
  if (section.find("version value") != std::string::npos) return SettingGroup::Version;
  return std::nullopt;
}

// Every row of the reference tables (those headed "Value | Type | Default | ..."), by name.
std::multimap<std::string, Documented> ReferenceRows() {
  std::multimap<std::string, Documented> rows;
  for (const Table& table : Tables(DocumentLines())) {
    if (table.header.size() < 3 || table.header[0] != "Value" || table.header[1] != "Type" ||
        table.header[2] != "Default")
      continue;
    const auto group = GroupOfSection(table.section);
    for (const auto& [line, cells] : table.rows) {
      const std::string name = CodeSpan(cells[0]);
      if (!group) {
        ADD_FAILURE() << "settings.md:" << line << ": " << cells[0] << " is in a reference table outside the "
                      << "version, group A and group B sections";
        continue;
      }
      if (name.empty() || cells.size() != table.header.size()) {
        ADD_FAILURE() << "settings.md:" << line << ": a reference row needs one value name in backticks and "
                      << table.header.size() << " cells";
        continue;
      }
      rows.emplace(name, Documented{line, *group, cells[1], cells[2]});
    }
  }
  return rows;
}

std::string TypeText(const SettingDescriptor& setting) {
  if (setting.type == SettingType::Integer) return "integer";
  return "string (" + std::to_string(setting.capacity - 1) + " bytes)";
}

// Empty when the document's default cell says what the table's default is, else what is wrong.
std::string DefaultMismatch(const SettingDescriptor& setting, const std::string& cell) {
  if (setting.type == SettingType::String) {
    std::string expected;
    if (setting.base == SettingDefault::DocumentsFolder)
      expected = "documents folder";
    else if (setting.defaultText[0] == '\0')
      expected = "empty";
    else
      expected = std::string("\"") + setting.defaultText + "\"";
    return cell == expected ? std::string() : "the default should read " + expected;
  }
  if (setting.base == SettingDefault::PanelLeft || setting.base == SettingDefault::PanelTop) {
    const bool left = setting.base == SettingDefault::PanelLeft;
    const LONG edge = left ? kPanel.left : kPanel.top;
    const std::string expected = std::string("panel ") + (left ? "left" : "top") + " + " +
                                 std::to_string(setting.defaultValue) + " = " +
                                 std::to_string(edge + setting.defaultValue);
    return cell == expected ? std::string() : "the default should read " + expected;
  }
  // "80 (0x50)": the number, and the same number again in another base.
  static const std::regex kNumber(R"(^(\S+)(?: \((\S+)\))?$)");
  std::smatch match;
  if (!std::regex_match(cell, match, kNumber)) return "the default is not a number";
  for (std::size_t i = 1; i < match.size(); ++i) {
    if (!match[i].matched) continue;
    const auto value = Number(match[i]);
    if (!value) return "the default is not a number";
    if (static_cast<std::uint32_t>(*value) != static_cast<std::uint32_t>(setting.defaultValue))
      return "the default is " + std::to_string(setting.defaultValue);
  }
  return {};
}

TEST(SettingsDocument, DocumentsEveryValueOnceWithItsGroupTypeAndDefault) {
  const auto rows = ReferenceRows();
  for (const SettingDescriptor& setting : SettingsTable()) {
    const auto [first, last] = rows.equal_range(setting.name);
    const auto count = std::distance(first, last);
    if (count != 1) {
      ADD_FAILURE() << setting.name << " is documented " << count << " times";
      continue;
    }
    const Documented& doc = first->second;
    EXPECT_EQ(doc.group, setting.group) << "settings.md:" << doc.line << ": " << setting.name << " is in the wrong group";
    EXPECT_EQ(doc.type, TypeText(setting)) << "settings.md:" << doc.line << ": " << setting.name;
    const std::string mismatch = DefaultMismatch(setting, doc.defaultText);
    EXPECT_TRUE(mismatch.empty()) << "settings.md:" << doc.line << ": " << setting.name << ": " << mismatch
                                  << " (documented: " << doc.defaultText << ")";
  }
}

TEST(SettingsDocument, NamesNoValueTheProgramDoesNotHave) {
  for (const auto& [name, doc] : ReferenceRows())
    EXPECT_NE(FindSetting(name.c_str()), nullptr) << "settings.md:" << doc.line << ": " << name << " is not a setting";
  // Anywhere in the text, the example hive included: a misspelt name in a sentence misleads too.
  static const std::regex kName(R"(\bmdt_[A-Za-z0-9_]+)");
  for (const Line& line : DocumentLines()) {
    for (auto it = std::sregex_iterator(line.text.begin(), line.text.end(), kName); it != std::sregex_iterator(); ++it) {
      const std::string name = it->str();
      EXPECT_NE(FindSetting(name.c_str()), nullptr) << "settings.md:" << line.number << ": " << name << " is not a setting";
    }
  }
}

// ---- The flag word ------------------------------------------------------------------------------

const Table* FindTable(const std::vector<Table>& tables, std::string_view firstHeader, std::string_view secondHeader) {
  for (const Table& table : tables)
    if (table.header.size() >= 2 && table.header[0] == firstHeader && table.header[1] == secondHeader) return &table;
  return nullptr;
}

TEST(SettingsDocument, FlagBitTableHasEveryDetectorBitUnderItsName) {
  const auto tables = Tables(DocumentLines());
  const Table* bits = FindTable(tables, "Bit", "Name");
  ASSERT_NE(bits, nullptr) << "no table of the flag bits (| Bit | Name | ...)";
  std::set<std::string> seen;
  for (const auto& [line, cells] : bits->rows) {
    const std::string name = CodeSpan(cells[1]);
    const auto documented = Number(cells[0]);
    const auto real = FlagByName(name);
    if (!real || !documented) {
      ADD_FAILURE() << "settings.md:" << line << ": " << cells[1] << " is not a detector flag, or " << cells[0]
                    << " is not a number";
      continue;
    }
    EXPECT_EQ(*documented, *real) << "settings.md:" << line << ": " << name;
    EXPECT_TRUE(seen.insert(name).second) << "settings.md:" << line << ": " << name << " twice";
  }
  for (const FlagBit& bit : kFlagBits) EXPECT_EQ(seen.count(bit.name), 1u) << bit.name << " is not documented";
}

TEST(SettingsDocument, CommonFlagWordsAreTheStoredDefaultLessTheirBits) {
  const SettingDescriptor* etc = FindSetting("mdt_etc");
  ASSERT_NE(etc, nullptr);
  const DWORD stored = (static_cast<DWORD>(etc->defaultValue) & ~kStartupClearedBits) | MD_SHOW_AREAS;

  const auto tables = Tables(DocumentLines());
  const Table* words = FindTable(tables, "Set-up", "Flag word");
  ASSERT_NE(words, nullptr) << "no table of the common flag words (| Set-up | Flag word | ...)";
  ASSERT_GE(words->header.size(), 3u);
  char storedText[16];
  std::snprintf(storedText, sizeof storedText, "0x%08X", static_cast<unsigned>(stored));
  EXPECT_NE(words->header[2].find(storedText), std::string::npos)
      << "the words should be measured from the stored default " << storedText << "; the header reads: "
      << words->header[2];
  ASSERT_GE(words->rows.size(), 2u) << "the default and the sky watcher's word at least";

  for (const auto& [line, cells] : words->rows) {
    DWORD cleared = 0;
    for (const std::string& span : CodeSpans(cells[2])) {
      const auto bit = FlagByName(span);
      if (!bit) ADD_FAILURE() << "settings.md:" << line << ": " << span << " is not a detector flag";
      cleared |= bit.value_or(0);
    }
    // Bits without a detector name (the beep bit) are written as numbers.
    static const std::regex kHex(R"(\b0x[0-9A-Fa-f]+\b)");
    for (auto it = std::sregex_iterator(cells[2].begin(), cells[2].end(), kHex); it != std::sregex_iterator(); ++it)
      cleared |= static_cast<DWORD>(*Number(it->str()));
    const auto word = Number(cells[1]);
    ASSERT_TRUE(word) << "settings.md:" << line << ": " << cells[1];
    EXPECT_EQ(static_cast<DWORD>(*word), stored & ~cleared) << "settings.md:" << line << ": " << cells[0];
  }
}

// ---- The example hive ---------------------------------------------------------------------------

// The fenced block of the example section that holds a hive.
std::string ExampleHive() {
  const auto lines = DocumentLines();
  std::string block;
  bool inSection = false, inFence = false;
  for (const Line& line : lines) {
    if (line.text.rfind("## ", 0) == 0) inSection = line.text.find("Example hive") != std::string::npos;
    if (!inSection) continue;
    if (line.text.rfind("```", 0) == 0) {
      if (inFence && block.rfind("REGEDIT4\n", 0) == 0) return block;
      inFence = !inFence;
      block.clear();
      continue;
    }
    if (inFence) block += line.text + "\n";
  }
  return {};
}

// What a value of the example holds: a number, or a text.
struct Claim {
  std::optional<std::int64_t> number;
  std::string text;
};

std::string Unescape(const std::string& quoted) {
  std::string out;
  for (std::size_t i = 0; i < quoted.size(); ++i) out += quoted[i] == '\\' && i + 1 < quoted.size() ? quoted[++i] : quoted[i];
  return out;
}

// The values the hive block writes, by name.
std::map<std::string, Claim> HiveClaims(const std::string& hive) {
  std::map<std::string, Claim> claims;
  static const std::regex kValue(R"re(^"([^"]+)"=(?:dword:([0-9a-fA-F]{1,8})|"((?:[^"\\]|\\.)*)")$)re");
  std::istringstream in(hive);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch match;
    if (!std::regex_match(line, match, kValue)) continue;
    Claim claim;
    if (match[2].matched)
      claim.number = static_cast<std::int32_t>(std::stoul(match[2], nullptr, 16));
    else
      claim.text = Unescape(match[3]);
    EXPECT_TRUE(claims.emplace(match[1], claim).second) << match[1] << " is written twice";
  }
  return claims;
}

// A store that reports instead of showing message boxes or ending the process.
class QuietStore : public SettingsStore {
 public:
  std::vector<std::string> messages;
  std::optional<int> exitCode;

 protected:
  void ShowSettingsMessage(const char* text) override { messages.emplace_back(text); }
  void EndProcess(int code) override { exitCode = code; }
};

bool Holds(SettingsStore& store, const SettingDescriptor& setting, const Claim& claim) {
  if (setting.type == SettingType::Integer)
    return claim.number && static_cast<std::int32_t>(*claim.number) == setting.Integer(store);
  return !claim.number && claim.text == setting.Text(store);
}

class ExampleHiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loading resets to the defaults first, which creates the documents folder: keep it here.
    if (const char* previous = std::getenv("XDG_DOCUMENTS_DIR")) previousDocuments_ = previous;
    setenv("XDG_DOCUMENTS_DIR", documents_.path().c_str(), 1);
  }
  void TearDown() override {
    if (previousDocuments_)
      setenv("XDG_DOCUMENTS_DIR", previousDocuments_->c_str(), 1);
    else
      unsetenv("XDG_DOCUMENTS_DIR");
  }

  skyvane::test::TempHive hive_;
  skyvane::test::TempDir documents_{"skyvane-documents"};
  std::optional<std::string> previousDocuments_;
};

TEST_F(ExampleHiveTest, LoadsIntoTheValuesItClaims) {
  const std::string example = ExampleHive();
  ASSERT_FALSE(example.empty()) << "no REGEDIT4 block in the example section";
  EXPECT_NE(example.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Korvell\\{E89D0BE4-B36E-425d-9BC5-A2C49A670B71}]\n"),
            std::string::npos)
      << "the example must name the settings key exactly";
  const auto claims = HiveClaims(example);

  skyvane::test::WriteFile(hive_.path(), example);
  QuietStore store;
  store.LoadSettings(kPanel);
  EXPECT_TRUE(store.messages.empty()) << store.messages.front();
  EXPECT_FALSE(store.exitCode);

  // Complete, and loaded as written: a value the program could not use (a misspelt name, a wrong
  // type, a string too long) would have sent group A back to its defaults.
  for (const SettingDescriptor& setting : SettingsTable()) {
    const auto claim = claims.find(setting.name);
    if (claim == claims.end()) {
      ADD_FAILURE() << "the example hive leaves out " << setting.name;
      continue;
    }
    EXPECT_TRUE(Holds(store, setting, claim->second)) << setting.name << " does not load as the example writes it";
  }
  for (const auto& [name, claim] : claims) EXPECT_NE(FindSetting(name.c_str()), nullptr) << name;

  // The table that explains the example in plain numbers says what the program loads.
  const auto tables = Tables(DocumentLines());
  const Table* plain = FindTable(tables, "Value", "Stored");
  ASSERT_NE(plain, nullptr) << "no table of what the example sets (| Value | Stored | ...)";
  for (const auto& [line, cells] : plain->rows) {
    const auto names = CodeSpans(cells[0]);
    std::vector<std::string> stored;
    std::istringstream list(cells[1]);
    for (std::string item; std::getline(list, item, ',');) stored.push_back(Trim(item));
    ASSERT_EQ(names.size(), stored.size()) << "settings.md:" << line << ": one stored value per name";
    for (std::size_t i = 0; i < names.size(); ++i) {
      const SettingDescriptor* setting = FindSetting(names[i].c_str());
      ASSERT_NE(setting, nullptr) << "settings.md:" << line << ": " << names[i];
      Claim claim;
      if (stored[i].size() >= 2 && stored[i].front() == '"' && stored[i].back() == '"')
        claim.text = stored[i].substr(1, stored[i].size() - 2);
      else
        claim.number = Number(stored[i]);
      EXPECT_TRUE(setting->type == SettingType::String || claim.number)
          << "settings.md:" << line << ": " << stored[i] << " is not a number";
      EXPECT_TRUE(Holds(store, *setting, claim)) << "settings.md:" << line << ": " << names[i] << " loads otherwise";
    }
  }
}

}  // namespace
