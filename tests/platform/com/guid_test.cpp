/*
 * Checks GUID parsing and printing, the GUIDs made from four-character codes, and ComPtr's
 * reference counting against a stack object whose count can be read directly.
 */
#include "platform/com/comptr.h"
#include "platform/com/guid.h"

#include <gtest/gtest.h>

TEST(Guid, ParsesAnyCaseAndPrintsUpperCase) {
  constexpr GUID g = MakeGuid("{e89d0be4-b36e-425d-9bc5-a2c49a670b71}");
  EXPECT_EQ(GuidToString(g), "{E89D0BE4-B36E-425D-9BC5-A2C49A670B71}");
  // ParseGuid takes the text without braces too, unlike CLSIDFromString.
  EXPECT_EQ(ParseGuid("E89D0BE4-B36E-425D-9BC5-A2C49A670B71"), g);
  EXPECT_EQ(g.Data1, 0xE89D0BE4u);
  EXPECT_EQ(g.Data4[7], 0x71);
}

TEST(Guid, RefusesMalformedText) {
  for (const char* bad : {"", "{}", "{E89D0BE4-B36E-425D-9BC5-A2C49A670B7}", "{E89D0BE4+B36E-425D-9BC5-A2C49A670B71}",
                          "{G89D0BE4-B36E-425D-9BC5-A2C49A670B71}", "(E89D0BE4-B36E-425D-9BC5-A2C49A670B71)"})
    EXPECT_FALSE(ParseGuid(bad).has_value()) << bad;
}

TEST(Guid, FourccSubtypeCarriesTheCode) {
  constexpr GUID yuy2 = FourccGuid(MakeFourcc('Y', 'U', 'Y', '2'));
  // The first character lands in the lowest byte: 'Y' 59, 'U' 55, 'Y' 59, '2' 32 read as 32595559.
  EXPECT_EQ(GuidToString(yuy2), "{32595559-0000-0010-8000-00AA00389B71}");
}

namespace {
struct Counted : IUnknown {
  ULONG refs = 1;
  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  // Never deletes, so the count can still be read at zero or after the last pointer goes.
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
};
}  // namespace

TEST(ComPtr, KeepsReferencesBalanced) {
  Counted obj;
  {
    ComPtr<IUnknown> a(&obj);
    EXPECT_EQ(obj.refs, 2u);
    ComPtr<IUnknown> b = a;
    EXPECT_EQ(obj.refs, 3u);
    // A move hands the reference over, so the count stays at 3 and b is left empty.
    ComPtr<IUnknown> c = std::move(b);
    EXPECT_EQ(obj.refs, 3u);
    c = nullptr;
    EXPECT_EQ(obj.refs, 2u);
  }
  EXPECT_EQ(obj.refs, 1u);
  // Adopt takes over the existing reference without adding one, and Detach gives it up without a
  // release.
  auto adopted = ComPtr<IUnknown>::Adopt(&obj);
  EXPECT_EQ(adopted.Detach(), &obj);
  EXPECT_EQ(obj.refs, 1u);
}
