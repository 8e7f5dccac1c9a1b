/*
 * Implements a string-keyed table with a fixed number of slots, each holding at most one chain
 * that owns its buckets. Keys are hashed and compared through a 256-entry fold table, which in
 * case-insensitive mode maps ASCII lower case to upper case, so Lookup, Add and Delete agree on
 * which keys are equal. The bucket and collision counts are kept in step with every addition and
 * deletion. OnDelete is called before any bucket is freed, and a missed lookup returns the table's
 * default bucket rather than null.
 */
#include "foundation/ovHashTable.h"

#include <cwchar>
#include <stdexcept>

namespace {
// A null text counts as length 0.
int32_t TextLength(const wchar_t* Source) {
  return Source ? static_cast<int32_t>(std::wcslen(Source)) : 0;
}
}  // namespace

// ---------------------------------------------------------------------------
// THashBucket

THashBucket::THashBucket(THashBuckets* Owner, const wchar_t* Source)
    : FValue(Source ? Source : L""), FLen(static_cast<int32_t>(FValue.size())), FOwner(Owner) {}

// Copies the content only; the bucket keeps its own owner, which matters when a chain copies
// buckets from another table.
void THashBucket::Assign(const THashBucket& Bucket) {
  FData = Bucket.FData;
  FValue = Bucket.FValue;
  FLen = Bucket.FLen;
  FTag = Bucket.FTag;
}

// ---------------------------------------------------------------------------
// THashBuckets

THashBuckets::THashBuckets(TCustomHashTable* aOwner) : FOwner(aOwner) {}

THashBucket* THashBuckets::Add(const wchar_t* Source) {
  FItems.push_back(std::make_unique<THashBucket>(this, Source));
  THashBucket* Bucket = FItems.back().get();
  // The chain's length bounds only widen: Delete leaves them as they are.
  if (FMaxLen < 0 || Bucket->FLen > FMaxLen) FMaxLen = Bucket->FLen;
  if (FMinLen < 0 || Bucket->FLen < FMinLen) FMinLen = Bucket->FLen;
  return Bucket;
}

// Lengths outside the chain's bounds are rejected before any comparison. Otherwise buckets of
// equal length are compared by folded characters in insertion order, so among duplicate keys the
// earliest added is found.
THashBucket* THashBuckets::FindBucket(const wchar_t* Source, int32_t Len) const {
  THashBucket* Default = FOwner->DefaultBucket();
  if (Len < FMinLen || Len > FMaxLen) return Default;
  for (const auto& Item : FItems) {
    if (Item->FLen != Len) continue;
    const wchar_t* Key = Item->FValue.data();
    int32_t i = 0;
    while (i < Len && FOwner->Fold(Source[i]) == FOwner->Fold(Key[i])) ++i;
    if (i == Len) return Item.get();
  }
  return Default;
}

// Erasing the unique_ptr frees the bucket.
bool THashBuckets::Delete(THashBucket* Bucket) {
  for (auto It = FItems.begin(); It != FItems.end(); ++It) {
    if (It->get() == Bucket) {
      FItems.erase(It);
      return true;
    }
  }
  return false;
}

// The copies take this chain as their owner.
void THashBuckets::Assign(const THashBuckets& Buckets) {
  FItems.clear();
  FMinLen = Buckets.FMinLen;
  FMaxLen = Buckets.FMaxLen;
  for (const auto& Item : Buckets.FItems) {
    auto Copy = std::make_unique<THashBucket>(this, nullptr);
    Copy->Assign(*Item);
    FItems.push_back(std::move(Copy));
  }
}

// ---------------------------------------------------------------------------
// TCustomHashTable

// A descendant that folds differently calls its own InitHashTable again in its
// constructor: the base constructor only reaches the base version.
TCustomHashTable::TCustomHashTable(int32_t TableSize)
    : FTableSize(static_cast<uint32_t>(TableSize < 10 ? 10 : TableSize)),
      FItems(FTableSize),
      FDefBucket(std::make_unique<THashBucket>(nullptr, nullptr)) {
  TCustomHashTable::InitHashTable();
}

// Clear runs OnDelete for each remaining bucket, so the handler also fires on destruction.
TCustomHashTable::~TCustomHashTable() { Clear(); }

void TCustomHashTable::InitHashTable() {
  // Only 'a'..'z' fold: clearing bit 0x20 maps 'a' (0x61) to 'A' (0x41), and every other code maps
  // to itself.
  for (int c = 0; c < 256; ++c)
    FHashTable[c] =
        static_cast<uint8_t>((!FCaseSensitive && c >= 'a' && c <= 'z') ? (c & ~0x20) : c);
}

// Rebuilding the fold table does not rehash stored keys; DeleteBucket allows for buckets left in
// their old slots.
void TCustomHashTable::SetCaseSensitive(bool Value) {
  if (Value == FCaseSensitive) return;
  FCaseSensitive = Value;
  InitHashTable();
}

// A multiply-by-33 hash seeded with 5381 over folded characters, reduced to a slot. With 10 slots,
// "A" gives 5381*33+65 = 177638, which is slot 8; "a" lands there too when case-insensitive.
uint32_t TCustomHashTable::HashKey(const wchar_t* Source, int32_t Len) const {
  uint32_t h = 5381;
  for (int32_t i = 0; i < Len; ++i) h = h * 33 + Fold(Source[i]);
  return h % FTableSize;
}

THashBucket* TCustomHashTable::Lookup(const wchar_t* Source, int32_t Len) const {
  // A negative length, or a null text with a positive length, misses.
  if (Len < 0 || (Len > 0 && !Source)) return FDefBucket.get();
  const THashBuckets* Chain = FItems[HashKey(Source, Len)].get();
  // An empty slot misses without any scan.
  return Chain ? Chain->FindBucket(Source, Len) : FDefBucket.get();
}

// The key is not checked against existing ones, so duplicates are kept.
THashBucket* TCustomHashTable::AddHashed(const wchar_t* Source, uint32_t Hash) {
  if (Hash >= FTableSize) throw std::out_of_range("List index out of bounds");
  auto& Slot = FItems[Hash];
  // Each bucket after the first in a slot counts as one collision.
  if (Slot)
    ++FCollisions;
  else
    Slot = std::make_unique<THashBuckets>(this);
  THashBucket* Bucket = Slot->Add(Source);
  ++FBucketCount;
  return Bucket;
}

THashBucket* TCustomHashTable::Add(const wchar_t* Source) {
  return AddHashed(Source, HashKey(Source, TextLength(Source)));
}

THashBucket* TCustomHashTable::Add(const wchar_t* Source, void* Data) {
  THashBucket* Bucket = Add(Source);
  Bucket->FData = Data;
  return Bucket;
}

bool TCustomHashTable::Delete(const wchar_t* Source) {
  THashBucket* Bucket = Lookup(Source, TextLength(Source));
  // The default bucket means no match was found.
  if (Bucket == FDefBucket.get()) return false;
  DeleteBucket(Bucket);
  return true;
}

// Returns FItems.size() when no slot holds the chain.
size_t TCustomHashTable::SlotOf(const THashBuckets* Chain) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == Chain) return i;
  return FItems.size();
}

void TCustomHashTable::DeleteBucket(THashBucket* Bucket) {
  // The default bucket has no owner, so it is never deleted.
  if (!Bucket || !Bucket->FOwner) return;
  THashBuckets* Chain = Bucket->FOwner;
  // The usual slot is the key's hash; fall back to a scan when the mode
  // changed after the key was added or the bucket belongs elsewhere.
  size_t Slot = HashKey(Bucket->FValue.data(), Bucket->FLen);
  if (FItems[Slot].get() != Chain) Slot = SlotOf(Chain);
  if (Slot >= FItems.size()) return;
  bool InChain = false;
  // A bucket that its chain does not hold is left alone, and OnDelete is not called for it.
  for (const auto& Item : Chain->FItems) InChain = InChain || Item.get() == Bucket;
  if (!InChain) return;
  // OnDelete runs before the chain frees the bucket, so the handler still sees its data.
  if (FOnDelete) FOnDelete(*Bucket);
  Chain->Delete(Bucket);
  --FBucketCount;
  // An emptied chain is dropped so the slot reads as free for Lookup and AddHashed; otherwise one
  // collision is undone.
  if (Chain->FItems.empty())
    FItems[Slot].reset();
  else
    --FCollisions;
}

// Adds the new key before deleting the old one, then moves the data and tag across to it.
bool TCustomHashTable::Rename(const std::wstring& OldName, const std::wstring& NewName) {
  THashBucket* Old = Lookup(OldName);
  if (Old == FDefBucket.get()) return false;
  THashBucket* New = Add(NewName.c_str());
  New->FData = Old->FData;
  New->FTag = Old->FTag;
  // The data now belongs to the new bucket: an OnDelete that frees it must
  // not see it on the old one.
  Old->FData = nullptr;
  DeleteBucket(Old);
  return true;
}

void TCustomHashTable::Clear() {
  for (auto& Slot : FItems) {
    if (!Slot) continue;
    // The handler sees every bucket of the chain before the whole chain is freed at once.
    if (FOnDelete)
      for (const auto& Item : Slot->FItems) FOnDelete(*Item);
    Slot.reset();
  }
  FCollisions = 0;
  FBucketCount = 0;
}

void TCustomHashTable::Assign(const TCustomHashTable& Table) {
  if (&Table == this) return;
  // Clear runs first so OnDelete sees this table's own buckets before they are replaced.
  Clear();
  FTableSize = Table.FTableSize;
  FItems.clear();
  FItems.resize(FTableSize);
  FDefBucket->Assign(*Table.FDefBucket);
  FTag = Table.FTag;
  // The fold table is copied, so lookups fold exactly as in the source table.
  FHashTable = Table.FHashTable;
  FCollisions = Table.FCollisions;
  FBucketCount = Table.FBucketCount;
  for (size_t i = 0; i < Table.FItems.size(); ++i) {
    if (!Table.FItems[i]) continue;
    FItems[i] = std::make_unique<THashBuckets>(this);
    FItems[i]->Assign(*Table.FItems[i]);
  }
}
