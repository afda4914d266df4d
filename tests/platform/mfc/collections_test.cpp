// The collections: arrays keep order through inserts and removals, lists walk
// both ways by position, maps look up and iterate every entry once, typed
// pointer arrays hand back their type, run-time classes know their bases.
#include <afxcoll.h>
#include <gtest/gtest.h>

#include <set>

namespace {

TEST(CollectionsTest, ArraysKeepOrder) {
  CStringArray names;
  names.Add("b");
  names.InsertAt(0, "a");
  names.Add("d");
  names.InsertAt(2, "c");
  names.SetAtGrow(5, "f");
  ASSERT_EQ(names.GetSize(), 6);
  EXPECT_EQ(names[4], "");
  names.RemoveAt(4);
  names.RemoveAt(9);  // out of range: nothing
  const char* expected[] = {"a", "b", "c", "d", "f"};
  ASSERT_EQ(names.GetSize(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(names[i], expected[i]);
  EXPECT_EQ(names.GetUpperBound(), 4);

  struct Band {
    int hz;
  } low{31}, high{16000};
  CTypedPtrArray<CPtrArray, Band*> bands;
  bands.Add(&low);
  bands.Add(&high);
  EXPECT_EQ(bands[1]->hz, 16000);
  bands.RemoveAll();
  EXPECT_TRUE(bands.IsEmpty());
}

TEST(CollectionsTest, ListsWalkBothWays) {
  CList<int, int> list;
  list.AddTail(2);
  list.AddHead(1);
  list.AddTail(4);
  list.InsertBefore(list.Find(4), 3);
  std::vector<int> forward, backward;
  for (POSITION p = list.GetHeadPosition(); p != nullptr;) forward.push_back(list.GetNext(p));
  for (POSITION p = list.GetTailPosition(); p != nullptr;) backward.push_back(list.GetPrev(p));
  EXPECT_EQ(forward, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(backward, (std::vector<int>{4, 3, 2, 1}));
  EXPECT_EQ(list.RemoveHead(), 1);
  EXPECT_EQ(list.RemoveTail(), 4);
  list.RemoveAt(list.FindIndex(1));
  EXPECT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list.GetHead(), 2);
  EXPECT_EQ(list.GetTail(), 2);
}

TEST(CollectionsTest, MapsLookUpAndIterateEachEntryOnce) {
  CMapStringToString language;
  language.SetAt("IDS_OK", "OK");
  language["IDS_CANCEL"] = "Cancel";
  language.SetAt("IDS_OK", "Okay");
  CString value;
  EXPECT_TRUE(language.Lookup("IDS_OK", value));
  EXPECT_EQ(value, "Okay");
  EXPECT_FALSE(language.Lookup("IDS_NONE", value));
  std::set<std::string> seen;
  CString key;
  for (POSITION p = language.GetStartPosition(); p != nullptr;) {
    language.GetNextAssoc(p, key, value);
    EXPECT_TRUE(seen.insert(std::string(key)).second);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"IDS_OK", "IDS_CANCEL"}));
  EXPECT_TRUE(language.RemoveKey("IDS_OK"));
  EXPECT_FALSE(language.RemoveKey("IDS_OK"));
  EXPECT_EQ(language.GetCount(), 1);
}

class CBase : public CObject {
  DECLARE_DYNAMIC(CBase)
};
class CDerived : public CBase {
  DECLARE_DYNCREATE(CDerived)
};
IMPLEMENT_DYNAMIC(CBase, CObject)
IMPLEMENT_DYNCREATE(CDerived, CBase)

TEST(CollectionsTest, RunTimeClassesKnowTheirBases) {
  CDerived derived;
  const CObject& object = derived;
  EXPECT_TRUE(object.IsKindOf(RUNTIME_CLASS(CBase)));
  EXPECT_TRUE(object.IsKindOf(RUNTIME_CLASS(CObject)));
  EXPECT_STREQ(object.GetRuntimeClass()->m_lpszClassName, "CDerived");
  CBase base;
  EXPECT_FALSE(base.IsKindOf(RUNTIME_CLASS(CDerived)));
  CObject* made = RUNTIME_CLASS(CDerived)->CreateObject();
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->IsKindOf(RUNTIME_CLASS(CDerived)));
  delete made;
  EXPECT_EQ(RUNTIME_CLASS(CBase)->CreateObject(), nullptr);
}

}  // namespace
