// String-keyed hash table with chained buckets, a fixed number of slots and an
// optional ASCII case-insensitive mode.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class THashBuckets;
class TCustomHashTable;

// The byte each character code 0..255 contributes to hash and comparison.
using THashGenTable = std::array<uint8_t, 256>;

class THashBucket {
public:
  // Source is zero-terminated; nullptr gives an empty key.
  THashBucket(THashBuckets* Owner, const wchar_t* Source);

  void Assign(const THashBucket& Bucket);

  void* Data() const { return FData; }
  void SetData(void* Value) { FData = Value; }
  const std::wstring& Value() const { return FValue; }
  int32_t Len() const { return FLen; }
  int32_t Tag() const { return FTag; }
  void SetTag(int32_t Value) { FTag = Value; }
  THashBuckets* Owner() const { return FOwner; }

private:
  friend class THashBuckets;
  friend class TCustomHashTable;

  void* FData = nullptr;
  std::wstring FValue;
  int32_t FLen = 0;
  int32_t FTag = 0;
  THashBuckets* FOwner = nullptr;
};

using TItemEvent = std::function<void(THashBucket& Bucket)>;

// The chain of one slot; owns its buckets.
class THashBuckets {
public:
  explicit THashBuckets(TCustomHashTable* aOwner);

  THashBucket* Add(const wchar_t* Source);
  // Default bucket of the table when nothing matches.
  THashBucket* FindBucket(const wchar_t* Source, int32_t Len) const;
  // Removes and frees Bucket; False when it is not in this chain.
  bool Delete(THashBucket* Bucket);
  void Assign(const THashBuckets& Buckets);
  THashBucket* GetItem(int32_t Index) const { return FItems.at(static_cast<size_t>(Index)).get(); }
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  int32_t MinLen() const { return FMinLen; }
  int32_t MaxLen() const { return FMaxLen; }

private:
  friend class TCustomHashTable;

  std::vector<std::unique_ptr<THashBucket>> FItems;
  TCustomHashTable* FOwner;
  int32_t FMaxLen = -1;
  int32_t FMinLen = -1;
};

class TCustomHashTable {
public:
  explicit TCustomHashTable(int32_t TableSize);
  virtual ~TCustomHashTable();
  TCustomHashTable(const TCustomHashTable&) = delete;
  TCustomHashTable& operator=(const TCustomHashTable&) = delete;

  THashBucket* Lookup(const wchar_t* Source, int32_t Len) const;
  THashBucket* Lookup(const std::wstring& Source) const {
    return Lookup(Source.data(), static_cast<int32_t>(Source.size()));
  }
  THashBucket* Add(const wchar_t* Source);
  THashBucket* Add(const wchar_t* Source, void* Data);
  // Hash is the slot number itself; std::out_of_range when it is not below Size().
  THashBucket* AddHashed(const wchar_t* Source, uint32_t Hash);
  bool Delete(const wchar_t* Source);
  void DeleteBucket(THashBucket* Bucket);
  bool Rename(const std::wstring& OldName, const std::wstring& NewName);
  void Clear();
  void Assign(const TCustomHashTable& Table);
  THashBuckets* GetHashBuckets(int32_t Index) const {
    return FItems.at(static_cast<size_t>(Index)).get();
  }

  uint32_t HashKey(const wchar_t* Source, int32_t Len) const;
  // Fold entry of one character; codes above 255 stand for themselves.
  uint32_t Fold(wchar_t C) const {
    const auto Code = static_cast<uint32_t>(static_cast<uint16_t>(C));
    return Code < 256 ? FHashTable[Code] : Code;
  }

  THashBucket* DefaultBucket() const { return FDefBucket.get(); }
  int32_t Collisions() const { return FCollisions; }
  int32_t BucketCount() const { return FBucketCount; }
  uint32_t Size() const { return FTableSize; }
  int32_t Tag() const { return FTag; }
  void SetTag(int32_t Value) { FTag = Value; }
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool Value);
  const TItemEvent& OnDelete() const { return FOnDelete; }
  void SetOnDelete(TItemEvent Value) { FOnDelete = std::move(Value); }

protected:
  virtual void InitHashTable();

  THashGenTable FHashTable{};

private:
  friend class THashBuckets;

  size_t SlotOf(const THashBuckets* Chain) const;

  uint32_t FTableSize;
  std::vector<std::unique_ptr<THashBuckets>> FItems;
  std::unique_ptr<THashBucket> FDefBucket;
  int32_t FCollisions = 0;
  int32_t FBucketCount = 0;
  int32_t FTag = 0;
  bool FCaseSensitive = false;
  TItemEvent FOnDelete;
};

class THashTable : public TCustomHashTable {
public:
  using TCustomHashTable::TCustomHashTable;
};
