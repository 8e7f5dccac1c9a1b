/*
 * Tests the string hash table: slots are fixed at construction, keys are hashed into a slot, and
 * each slot holds a chain of buckets. A failed lookup returns the table's default bucket rather
 * than null. Case folding covers only ASCII letters and can be switched off. An optional delete
 * event is called for each bucket removed, including those cleared by the destructor.
 */
#include "foundation/ovHashTable.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

TEST(HashTable, SlotCountHasAFloorOfTen) {
  // Asking for fewer than ten slots gives ten; larger counts are kept as given.
  EXPECT_EQ(THashTable(5).Size(), 10u);
  EXPECT_EQ(THashTable(4797).Size(), 4797u);
}

TEST(HashTable, CaseFoldingCoversAsciiLettersOnly) {
  THashTable Insensitive(101);
  THashBucket* Bucket = Insensitive.Add(L"Name");
  EXPECT_EQ(Insensitive.HashKey(L"NAME", 4), Insensitive.HashKey(L"name", 4));
  EXPECT_EQ(Insensitive.Lookup(std::wstring(L"NAME")), Bucket);
  EXPECT_EQ(Insensitive.Lookup(std::wstring(L"name")), Bucket);
  // e acute never folds to its capital, in either mode
  Insensitive.Add(L"\u00e9t\u00e9");
  // Only ASCII letters fold, so é and É stay distinct keys even in the insensitive table.
  EXPECT_EQ(Insensitive.Lookup(std::wstring(L"\u00c9T\u00c9")), Insensitive.DefaultBucket());

  THashTable Sensitive(101);
  // Sensitivity is set before any Add, so every key is hashed the same way.
  Sensitive.SetCaseSensitive(true);
  THashBucket* Exact = Sensitive.Add(L"Name");
  EXPECT_EQ(Sensitive.Lookup(std::wstring(L"Name")), Exact);
  EXPECT_EQ(Sensitive.Lookup(std::wstring(L"NAME")), Sensitive.DefaultBucket());
}

TEST(HashTable, CodesAboveLatin1FoldToThemselves) {
  THashTable Table(97);
  THashBucket* Bucket = Table.Add(L"\u20ac\u4e2d\uffff");
  EXPECT_EQ(Table.Lookup(std::wstring(L"\u20ac\u4e2d\uffff")), Bucket);
  EXPECT_EQ(Table.Lookup(std::wstring(L"\u20ac\u4e2d\ufffe")), Table.DefaultBucket());
  // 0x120 must not alias 0x20 (or anything else in the 256-entry table)
  Table.Add(L"a b");
  // Codes above 255 map to themselves rather than wrapping into the 256-entry fold table, so
  // U+0120 never matches a space.
  EXPECT_EQ(Table.Lookup(std::wstring(L"a\u0120b")), Table.DefaultBucket());
}

TEST(HashTable, DuplicateKeysAreSeparateBuckets) {
  THashTable Table(10);
  THashBucket* First = Table.Add(L"key", reinterpret_cast<void*>(1));
  THashBucket* Second = Table.Add(L"key", reinterpret_cast<void*>(2));
  EXPECT_NE(First, Second);
  // A repeated key gets its own bucket and counts as a collision. Lookup finds the first bucket
  // until it is deleted.
  EXPECT_EQ(Table.Collisions(), 1);
  EXPECT_EQ(Table.BucketCount(), 2);
  EXPECT_EQ(Table.Lookup(std::wstring(L"key")), First);
  EXPECT_TRUE(Table.Delete(L"key"));
  EXPECT_EQ(Table.Lookup(std::wstring(L"key")), Second);
  EXPECT_EQ(Table.Collisions(), 0);
  EXPECT_EQ(Table.BucketCount(), 1);
  EXPECT_TRUE(Table.Delete(L"key"));
  EXPECT_FALSE(Table.Delete(L"key"));
  // Once the last bucket of a slot goes, the slot has no chain left.
  EXPECT_EQ(Table.GetHashBuckets(static_cast<int32_t>(Table.HashKey(L"key", 3))), nullptr);
}

TEST(HashTable, LengthRangeOfASlotAnswersAtOnce) {
  THashTable Table(10);
  // Force both keys into slot 3 so the range is "ab".."abcd"
  Table.AddHashed(L"ab", 3);
  Table.AddHashed(L"abcd", 3);
  // The chain keeps the shortest and longest key length, so a key outside 2..4 returns the default
  // bucket without comparing text.
  THashBuckets* Chain = Table.GetHashBuckets(3);
  ASSERT_NE(Chain, nullptr);
  EXPECT_EQ(Chain->MinLen(), 2);
  EXPECT_EQ(Chain->MaxLen(), 4);
  EXPECT_EQ(Chain->FindBucket(L"a", 1), Table.DefaultBucket());
  EXPECT_EQ(Chain->FindBucket(L"abcde", 5), Table.DefaultBucket());
  EXPECT_EQ(Chain->FindBucket(L"abcd", 4), Chain->GetItem(1));
  // Slot 10 is past 0..9 of a ten-slot table.
  EXPECT_THROW(Table.AddHashed(L"x", 10), std::out_of_range);
}

TEST(HashTable, LookupUsesOnlyTheGivenLength) {
  THashTable Table(31);
  THashBucket* Bucket = Table.Add(L"amp");
  // Only the first 3 characters are hashed and compared.
  EXPECT_EQ(Table.Lookup(L"ampersand", 3), Bucket);
  EXPECT_EQ(Table.Lookup(L"ampersand", 4), Table.DefaultBucket());
}

TEST(HashTable, DeleteEventFiresForEachBucket) {
  std::vector<std::wstring> Deleted;
  {
    THashTable Table(10);
    Table.SetOnDelete([&](THashBucket& Bucket) { Deleted.push_back(Bucket.Value()); });
    Table.Add(L"one");
    Table.Add(L"two");
    Table.Add(L"three");
    // The default bucket is never removed and fires no event.
    Table.DeleteBucket(Table.DefaultBucket());  // ignored
    Table.Delete(L"two");
    EXPECT_EQ(Deleted, std::vector<std::wstring>{L"two"});
  }
  // The destructor fires the event for "one" and "three", making three in all.
  EXPECT_EQ(Deleted.size(), 3u);  // the destructor clears through the event
}

TEST(HashTable, DeleteIgnoresABucketOfAnotherTable) {
  THashTable A(10), B(10);
  THashBucket* Foreign = B.Add(L"x");
  A.Add(L"x");
  // A bucket of another table is ignored, so A keeps its own entry and B's bucket stays findable.
  A.DeleteBucket(Foreign);
  EXPECT_EQ(A.BucketCount(), 1);
  EXPECT_EQ(B.Lookup(std::wstring(L"x")), Foreign);
}

TEST(HashTable, RenameMovesDataWithoutFreeingItTwice) {
  THashTable Table(10);
  int Frees = 0;
  // A typical owner: the event frees what Data points at.
  Table.SetOnDelete([&](THashBucket& Bucket) {
    if (Bucket.Data()) {
      ++Frees;
      delete static_cast<int*>(Bucket.Data());
      Bucket.SetData(nullptr);
    }
  });
  THashBucket* Old = Table.Add(L"old", new int(42));
  Old->SetTag(7);
  // Rename moves data and tag to the new key without firing the delete event, so owned data is
  // freed only once.
  EXPECT_TRUE(Table.Rename(L"old", L"new"));
  EXPECT_EQ(Frees, 0);
  EXPECT_EQ(Table.Lookup(std::wstring(L"old")), Table.DefaultBucket());
  THashBucket* New = Table.Lookup(std::wstring(L"new"));
  ASSERT_NE(New, Table.DefaultBucket());
  EXPECT_EQ(*static_cast<int*>(New->Data()), 42);
  EXPECT_EQ(New->Tag(), 7);
  EXPECT_FALSE(Table.Rename(L"missing", L"other"));
  Table.Clear();
  EXPECT_EQ(Frees, 1);
  EXPECT_EQ(Table.BucketCount(), 0);
  // Clear removes every bucket but keeps the slot count.
  EXPECT_EQ(Table.Size(), 10u);
}

TEST(HashTable, AssignCopiesSlotsBucketsAndCounters) {
  THashTable Source(50);
  Source.SetTag(9);
  Source.DefaultBucket()->SetTag(-1);
  Source.Add(L"k", reinterpret_cast<void*>(5));
  Source.Add(L"k");
  THashTable Copy(10);
  Copy.Add(L"gone");
  // Assign drops Copy's own entries and takes the source's slot count, tags, counters and buckets.
  Copy.Assign(Source);
  EXPECT_EQ(Copy.Size(), 50u);
  EXPECT_EQ(Copy.Tag(), 9);
  EXPECT_EQ(Copy.DefaultBucket()->Tag(), -1);
  EXPECT_EQ(Copy.Collisions(), 1);
  EXPECT_EQ(Copy.BucketCount(), 2);
  EXPECT_EQ(Copy.Lookup(std::wstring(L"gone")), Copy.DefaultBucket());
  // The copy stays case-insensitive, so "K" finds the first "k" bucket and its data. The bucket is
  // a new object, not the source's.
  THashBucket* K = Copy.Lookup(std::wstring(L"K"));
  EXPECT_EQ(K->Data(), reinterpret_cast<void*>(5));
  EXPECT_NE(K, Source.Lookup(std::wstring(L"k")));
}
