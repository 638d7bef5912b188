// Growth, hooks and moves of the program's arrays, and the string array's searches.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include <string>
#include <vector>

#include "foundation/arrays.h"
#include "foundation/stringarray.h"

namespace {

// An array of numbers that shows its capacity and logs its hooks.
struct Probe : BasicArray<u32> {
  std::string log;
  size_t cap() const { return capacity; }
  // Runs while the slot still holds the old value, so the log shows what is about to go: "b0:1 "
  // is index 0 holding 1.
  void beforeRemove(size_t index) override { log += "b" + std::to_string(index) + ":" + std::to_string(storage[index]) + " "; }
  void afterRemove() override { log += "a "; }
  // Every slot past the last element must hold zero bytes.
  bool tailIsZero() const {
    for (size_t i = count; i < capacity; i++)
      if (storage[i] != 0) return false;
    return true;
  }
  std::vector<u32> items() const { return std::vector<u32>(storage, storage + count); }
  // Clearing here, while the object is still a Probe, lets the removals reach the hooks above;
  // from the base destructor the calls would go to the base versions.
  ~Probe() override { clear(); }
};

TEST(Arrays, GrowthFollowsTheCountAskedFor) {
  // `adds` is a running total, not a number of further adds: the step {5, 16} follows four adds
  // and makes just one more, which overflows the 4 slots and takes the block to 16.
  struct Step {
    size_t adds;
    size_t capacity;
  } steps[] = {{1, 4}, {4, 4}, {5, 16}, {16, 16}, {17, 32}, {1024, 1024}, {1025, 1280}, {1281, 1536}};
  Probe a;
  EXPECT_EQ(0u, a.getCount());
  EXPECT_EQ(nullptr, a.getArray());
  EXPECT_EQ(0u, findIndex(a, 7u));
  size_t added = 0;
  for (const Step& s : steps) {
    while (added < s.adds) a.add((u32)++added);
    EXPECT_EQ(s.capacity, a.cap()) << "after " << s.adds << " adds";
    EXPECT_TRUE(a.tailIsZero());
  }
  // The values run from 1, so value 1281 sits at index 1280. A value that is absent gives the
  // count, which is why the empty array above answered 0.
  EXPECT_EQ(1280u, findIndex(a, 1281u));
  EXPECT_EQ(a.getCount(), findIndex(a, 99999u));

  Probe r;
  r.reserve(0);
  EXPECT_EQ(0u, r.cap());
  EXPECT_EQ(nullptr, r.getArray());
  // Room for 5 rounds up to 16 slots, the same step the fifth add takes, while the count stays 0.
  r.reserve(5);
  EXPECT_EQ(16u, r.cap());
  EXPECT_EQ(0u, r.getCount());
}

TEST(Arrays, InsertSetFillExtendWithZeroGaps) {
  Probe a;
  a.add(1);
  a.add(2);
  // Index 5 lies past the two elements, so slots 2 to 4 become zero elements and the count jumps
  // to 6.
  a.insert(9, 5);
  EXPECT_EQ((std::vector<u32>{1, 2, 0, 0, 0, 9}), a.items());
  a.insert(7, 1);
  EXPECT_EQ((std::vector<u32>{1, 7, 2, 0, 0, 0, 9}), a.items());
  EXPECT_TRUE(a.tailIsZero());

  a.log.clear();
  // Replacing an element counts as a removal: the hook sees the old value 1 before 5 takes its
  // place. Setting at the count, below, appends instead.
  a.set(5, 0);
  EXPECT_EQ("b0:1 a ", a.log);
  a.set(8, a.getCount());
  EXPECT_EQ((std::vector<u32>{5, 7, 2, 0, 0, 0, 9, 8}), a.items());

  Probe f;
  // The arguments are value, number of elements, position. Filling no elements at position 10
  // still makes room for 10, hence 16 slots, but adds nothing to the count.
  f.fill(3, 0, 10);
  EXPECT_EQ(16u, f.cap());
  EXPECT_EQ(0u, f.getCount());
  Probe g;
  g.fill(3, 2, 3);
  EXPECT_EQ((std::vector<u32>{0, 0, 0, 3, 3}), g.items());
  g.log.clear();
  // Slots 3 and 4 held elements, so the hooks run for both; slot 5 is new and logs nothing.
  g.fill(4, 3, 3);
  EXPECT_EQ((std::vector<u32>{0, 0, 0, 4, 4, 4}), g.items());
  EXPECT_EQ("b3:3 a b4:3 a ", g.log);
}

TEST(Arrays, RemoveRunsHooksAndFreesTheLastBlock) {
  Probe a;
  for (u32 v : {10u, 20u, 30u}) a.add(v);
  // Index 3 equals the count, so there is nothing to remove and no hook runs.
  a.remove(3);
  EXPECT_EQ(3u, a.getCount());
  EXPECT_EQ("", a.log);
  a.remove(1);
  EXPECT_EQ((std::vector<u32>{10, 30}), a.items());
  EXPECT_TRUE(a.tailIsZero());
  a.remove(0);
  a.log.clear();
  // Taking out the last remaining element also gives up the block, so the capacity falls to 0 and
  // the pointer to null.
  a.remove(0);
  EXPECT_EQ("b0:30 a ", a.log);
  EXPECT_EQ(0u, a.cap());
  EXPECT_EQ(nullptr, a.getArray());

  for (u32 v : {1u, 2u, 3u}) a.add(v);
  a.log.clear();
  a.clear();
  // clear() removes from the end towards the front, so the hooks see index 2 first.
  EXPECT_EQ("b2:3 a b1:2 a b0:1 a ", a.log);
  EXPECT_EQ(nullptr, a.getArray());
}

TEST(Arrays, MovesWithinOneArray) {
  // `pos` is counted before the elements are taken out. Moving element 0 to 3 puts it after the
  // old last element, giving {2, 3, 1}; moving it to 5 lands it in slot 4, with zeros in slots 2
  // and 3. A target at either edge of the moved run changes nothing, and n = 99 from index 1 is
  // cut to the two elements there.
  struct Case {
    size_t first, pos, n;
    std::vector<u32> expected;
  } cases[] = {
      {0, 3, 1, {2, 3, 1}},       {2, 0, 1, {3, 1, 2}},       {0, 1, 1, {1, 2, 3}},
      {1, 1, 1, {1, 2, 3}},       {0, 5, 1, {2, 3, 0, 0, 1}}, {0, 3, 2, {3, 1, 2}},
      {1, 0, 2, {2, 3, 1}},       {3, 0, 1, {1, 2, 3}},       {1, 0, 99, {2, 3, 1}},
      {0, 2, 0, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    Probe a;
    for (u32 v : {1u, 2u, 3u}) a.add(v);
    a.moveWithin(c.first, c.pos, c.n);
    EXPECT_EQ(c.expected, a.items()) << "moveWithin(" << c.first << ", " << c.pos << ", " << c.n << ")";
    EXPECT_TRUE(a.tailIsZero());
    EXPECT_EQ("", a.log);
  }
}

TEST(Arrays, MovesBetweenArraysRunNoHooks) {
  Probe a, b;
  for (u32 v : {1u, 2u, 3u}) a.add(v);
  for (u32 v : {7u, 8u}) b.add(v);
  a.moveElements(1, b, 1, 1);
  EXPECT_EQ((std::vector<u32>{1, 3}), a.items());
  EXPECT_EQ((std::vector<u32>{7, 2, 8}), b.items());
  // Ten is cut to the two elements left in `a`. Position 5 is past the three in `b`, so slots 3
  // and 4 are zero and 1 and 3 follow; the emptied source drops its block.
  a.moveElements(0, b, 5, 10);
  EXPECT_EQ(0u, a.getCount());
  EXPECT_EQ(0u, a.cap());
  EXPECT_EQ(nullptr, a.getArray());
  EXPECT_EQ((std::vector<u32>{7, 2, 8, 0, 0, 1, 3}), b.items());
  EXPECT_EQ("", a.log + b.log);
}

TEST(Arrays, AddRangeAssignmentAndCopies) {
  Probe a, other;
  for (u32 v : {1u, 2u, 3u}) other.add(v);
  // From index 1 only two elements remain, so the 100 is cut to 2. A start at the count or a
  // length of 0 adds nothing.
  a.addRange(other, 1, 100);
  EXPECT_EQ((std::vector<u32>{2, 3}), a.items());
  a.addRange(other, 3, 1);
  a.addRange(other, 0, 0);
  EXPECT_EQ(2u, a.getCount());
  a.addAll(other);
  EXPECT_EQ((std::vector<u32>{2, 3, 1, 2, 3}), a.items());

  BasicArray<u32>& base = a;
  BasicArray<u32>* self = &a;
  // Assigning an array to itself must keep its elements, though assignment otherwise clears the
  // target first.
  base = *self;
  EXPECT_EQ(5u, a.getCount());
  a.log.clear();
  // The five old elements go through the hooks from last to first before the three new ones
  // arrive, and the capacity is that of a new block for three.
  base = other;
  EXPECT_EQ((std::vector<u32>{1, 2, 3}), a.items());
  EXPECT_EQ(4u, a.cap());
  EXPECT_EQ("b4:3 a b3:2 a b2:1 a b1:3 a b0:2 a ", a.log);

  u32 raw[] = {4, 5, 6, 7, 8};
  BasicArray<u32> fromList(5, raw);
  BasicArray<u32> copy(fromList);
  copy[0] = 99;
  EXPECT_EQ(4u, fromList[0]);
  EXPECT_EQ(5u, copy.getCount());
  EXPECT_EQ(3u, findIndex(copy, 7u));
}

TEST(Arrays, AddingAnElementOfTheSameArrayWhileItsBlockMoves) {
  struct Record {
    u64 a, b, c;
  };
  BasicArray<Record> records;
  for (u64 i = 0; i < 4; i++) records.add(Record{i, i * 10, i * 100});
  // The 5th add grows the block from 4 to 16 slots: the source element lives in the old one.
  records.add(records[3]);
  // The source sits in slot 1 and is itself shifted by the insertion, so its value must be taken
  // beforehand. The array then holds 1, 0, 1, 2, 3, 3 in `a`.
  records.insert(records[1], 0);
  // Index 40 is past the 16 slots, so the block grows again while the source, the record with a =
  // 3, is still in the old one.
  records.set(records[4], 40);
  ASSERT_EQ(41u, records.getCount());
  EXPECT_EQ(300u, records[5].c);
  EXPECT_EQ(10u, records[0].b);
  EXPECT_EQ(3u, records[40].a);

  StringArray s;
  s.add("first");
  for (int i = 0; i < 40; i++) s.add(s[0]);
  s.addArray((char const* const*)s.getArray(), s.getCount());
  // The filled slots are 50 to 79, which include slot 60, the source: its string is replaced in
  // the course of the fill. The count stays 41 + 41 = 82.
  s.fill(s[60], 30, 50);
  ASSERT_EQ(82u, s.getCount());
  for (size_t i = 0; i < s.getCount(); i++) EXPECT_STREQ("first", s[i]) << i;
  // Every element is a string of its own.
  EXPECT_NE(s[0], s[1]);
  EXPECT_NE(s[50], s[51]);
}

// Objects that record their destruction order.
std::string deletions;
struct Owned {
  explicit Owned(char n) : name(n) {}
  virtual ~Owned() { deletions += name; }
  char name;
};
struct Plain {
  explicit Plain(char n) : name(n) {}
  // Upper case tells these deletions from those of Owned: 'x' is recorded as 'X'.
  ~Plain() { deletions += (char)(name - 'a' + 'A'); }
  char name;
};

TEST(Arrays, DeleteArrayOwnsItsObjects) {
  deletions.clear();
  {
    DeleteArray<Owned> a;
    for (char c : {'a', 'b', 'c', 'd'}) a.add(new Owned(c));
    a.remove(1);
    EXPECT_EQ("b", deletions);
    Owned* e = new Owned('e');
    // Setting over a slot deletes the object it held, here 'a', and the array takes over the new
    // one.
    a.set(e, 0);
    EXPECT_EQ("ba", deletions);
    EXPECT_EQ(e, a[0]);
    EXPECT_EQ(0u, findIndex(a, e));
    // Moves hand pointers over: nothing is deleted.
    DeleteArray<Owned> b;
    a.moveElements(0, b, 0, 2);
    EXPECT_EQ("ba", deletions);
    EXPECT_EQ(1u, a.getCount());
    EXPECT_EQ(2u, b.getCount());
    // `b` holds e and c and deletes from the end, so c comes before e. The remaining d goes when
    // `a` leaves the scope.
    b.clear();
    EXPECT_EQ("bace", deletions);
  }
  EXPECT_EQ("baced", deletions);

  deletions.clear();
  {
    DeleteArray<Plain> p;
    for (char c : {'x', 'y', 'z'}) p.add(new Plain(c));
    p.remove(0);
    EXPECT_EQ("X", deletions);
  }
  EXPECT_EQ("XZY", deletions);
}

// While the program is crashing the heap may be damaged: arrays let go of their block without
// freeing it and release nothing they own.
TEST(Arrays, NothingIsFreedWhileCrashing) {
  deletions.clear();
  DeleteArray<Owned> objects;
  objects.add(new Owned('a'));
  objects.add(new Owned('b'));
  Owned** block = objects.getArray();
  // The pointers are saved now because clear() under the crash flag makes getArray() return null,
  // and the block and objects must still be reached afterwards.
  Owned* kept[] = {block[0], block[1]};
  StringArray strings;
  strings.add("kept");
  char** stringBlock = strings.getArray();
  char* keptString = stringBlock[0];

  crashFlag = 1;
  objects.clear();
  strings.clear();
  // Copying a string needs the heap too, so while the flag is set it yields null.
  char* copy = strings.copyElement("new");
  crashFlag = 0;

  EXPECT_EQ(nullptr, copy);
  EXPECT_EQ("", deletions);
  // The counts stay as they were although the blocks are gone, so indexing either array here would
  // go through a null pointer.
  EXPECT_EQ(2u, objects.getCount());
  EXPECT_EQ(nullptr, objects.getArray());
  EXPECT_EQ(1u, strings.getCount());
  EXPECT_EQ(nullptr, strings.getArray());
  EXPECT_STREQ("kept", keptString);

  // Hand the memory back by hand; the arrays still count elements they no longer hold, so
  // they are rebuilt empty in place before their destructors run.
  free(block);
  free(stringBlock);
  free(keptString);
  delete kept[0];
  delete kept[1];
  EXPECT_EQ("ab", deletions);
  new (&objects) DeleteArray<Owned>;
  new (&strings) StringArray;
}

TEST(StringArrays, OwnCopiesOfTheirStrings) {
  char text[] = "mutable";
  StringArray a;
  a.add(text);
  // A null element is kept as null and still counts as an element.
  a.add(nullptr);
  a.add("README.txt");
  // Changing the caller's buffer shows that the array holds its own text.
  text[0] = 'M';
  EXPECT_STREQ("mutable", a[0]);
  EXPECT_EQ(nullptr, a[1]);

  StringArray copy(a);
  copy.set("other", 0);
  EXPECT_STREQ("mutable", a[0]);
  EXPECT_NE(a[2], copy[2]);
  // Setting an element to its own text is safe: the new copy is made first.
  copy.set(copy[2], 2);
  EXPECT_STREQ("README.txt", copy[2]);

  char* list[] = {(char*)"x", (char*)"y"};
  StringArray fromList(2, list);
  EXPECT_NE(list[0], fromList[0]);
  EXPECT_STREQ("y", fromList[1]);
  fromList = a;
  EXPECT_EQ(3u, fromList.getCount());
  EXPECT_STREQ("mutable", fromList[0]);
  EXPECT_EQ(0u, StringArray(0, list).getCount());

  StringArray dest;
  a.moveElements(0, dest, 0, 3);
  EXPECT_EQ(0u, a.getCount());
  EXPECT_STREQ("README.txt", dest[2]);
}

TEST(StringArrays, Searches) {
  StringArray a;
  a.add("alpha");
  a.add(nullptr);
  a.add("README.txt");
  a.add("alpha");
  // A failed search returns the count, 4, and so does a start index past the end. Searching for
  // null gives 4 as well, even though slot 1 holds a null. Only findNoCase matches "readme.TXT" to
  // slot 2.
  struct Case {
    size_t got, expected;
  } cases[] = {
      {a.find("alpha", 0), 0},          {a.find("alpha", 1), 3},        {a.find("alpha", 4), 4},
      {a.find("alpha", 99), 4},         {a.find(nullptr, 0), 4},        {a.find("readme.TXT", 0), 4},
      {a.findNoCase("readme.TXT", 0), 2}, {a.findNoCase("ALPHA", 1), 3}, {a.findNoCase(nullptr, 0), 4},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, c.got);
}

TEST(StringArrays, SortedSearchOrder) {
  StringArray empty;
  EXPECT_EQ(0u, empty.findSorted("x"));
  EXPECT_EQ(0u, empty.findSortedExact("x"));

  StringArray a;
  for (const char* s : {"alpha", "beta", "gamma"}) a.add(s);
  // `sorted` is where the string would be inserted, `exact` its index or the count when it is
  // absent. "b" belongs at 1, before "beta", but isn't there, so exact gives 3. "BETA" finds the
  // same place and still fails the exact match.
  struct Case {
    const char* s;
    size_t sorted, exact;
  } cases[] = {
      {"beta", 1, 1}, {"b", 1, 3}, {"zeta", 3, 3}, {"Alpha", 0, 3}, {"alpha", 0, 0}, {"gamma", 2, 2}, {"BETA", 1, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.sorted, a.findSorted(c.s)) << c.s;
    EXPECT_EQ(c.exact, a.findSortedExact(c.s)) << c.s;
  }
  EXPECT_EQ(3u, a.findSortedExact(nullptr));

  // Keeping an array sorted by inserting at findSorted: case-insensitive first, exact second.
  StringArray sorted;
  // Case decides only between strings that are otherwise equal: "ABC", "Abc" and "abc" come in
  // byte order, yet all precede "abd".
  for (const char* s : {"abd", "abc", "ABC", "Abc", "b", "A", "a", "abc"}) sorted.insert(s, sorted.findSorted(s));
  std::vector<std::string> order;
  for (size_t i = 0; i < sorted.getCount(); i++) order.push_back(sorted[i]);
  EXPECT_EQ((std::vector<std::string>{"A", "a", "ABC", "Abc", "abc", "abc", "abd", "b"}), order);
  char* strings[] = {(char*)"a", (char*)"c", (char*)"e"};
  // "B" falls between "a" and "c" because case is ignored first; plain byte order would put it at
  // 0.
  EXPECT_EQ(1u, findSortedPosition(3, strings, "B"));
  EXPECT_EQ(3u, findSortedPosition(3, strings, "f"));
  EXPECT_EQ(0u, findSortedPosition(0, strings, "a"));
}

}  // namespace
