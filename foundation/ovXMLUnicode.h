#pragma once
// TXMLUnicode: the UTF-16 XML document of every framed packet. An element tree with a
// cursor, built through the TXMLBase writer or by a streaming parser, read through lookups
// that never fail (a missing element or attribute gives a shared empty placeholder whose
// converters answer the caller's default), queried by paths and saved as UTF-8 or UTF-16.
//
// The element classes share their names with those of the 8-bit document (ovXML), so they
// live in the namespace ovXMLUnicode; the names that do not clash are also global.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ovStreams.h"
#include "foundation/ovXMLBase.h"

namespace ovXMLUnicode {

class TXMLUnicode;
class TXMLElement;
class TXMLTextWriter;

// Raised by the building operations for a name that would not read back as one name.
class EXMLError : public std::invalid_argument {
public:
  using std::invalid_argument::invalid_argument;
};

// The text of one element, unescaped.
class TXMLText {
public:
  std::wstring Value;

  std::wstring AsString(const std::wstring& Default) const;
  std::wstring AsWideString(const std::wstring& Default) const;
  std::string AsAnsiString(const std::wstring& Default) const;
  const wchar_t* AsPChar(const wchar_t* Default) const;
  // These trim the stored text in place first.
  int32_t AsInteger(int32_t Default);
  uint32_t AsDWORD(uint32_t Default);
  uint32_t AsDWORDHex(uint32_t Default);
  int64_t AsInt64(int64_t Default);
  bool AsBool(bool Default) const;
  long double AsFloat(long double Default) const;
  TDateTime AsDateTime(TDateTime Default) const;
  std::string AsBase64String(const std::string& Default) const;
  bool AsGUID(GUID& Guid) const;
  GUID AsGUID(const GUID* Default) const;

  void Add(const std::wstring& Text) { Value += Text; }
  void Update(const std::wstring& Text) { Value = Text; }
  void Update(const wchar_t* Text) { Value = Text ? Text : L""; }
  void Update(int32_t Number);
  void Update(long double Number);
  void Update(double Number) { Update(static_cast<long double>(Number)); }
  void Update(bool Flag);
};

enum TElementType { etString, etNumber, etBoolean, etArray };

class TXMLNamedObject {
public:
  std::wstring Name;
  TElementType ElementType = etString;
};

class TXMLAttribute : public TXMLNamedObject {
public:
  std::wstring Value;

  std::wstring AsString(const std::wstring& Default) const;
  std::wstring AsWideString(const std::wstring& Default) const;
  int32_t AsInteger(int32_t Default) const;
  // These trim the stored value in place first.
  int64_t AsInt64(int64_t Default);
  uint32_t AsDWORD(uint32_t Default);
  uint32_t AsDWORDHex(uint32_t Default);
  bool AsBool(bool Default) const;
  float AsSingle(float Default) const;
  long double AsFloat(long double Default) const;
  GUID AsGUID(const GUID* DefGUID) const;
  // 0 when the value is no ISO 8601 date-time; a value without a zone is local time.
  TDateTime AsISODateTime(bool ReturnUTC) const;

  void Update(const std::wstring& Text) { Value = Text; }
  void Update(const wchar_t* Text) { Value = Text ? Text : L""; }
  void Update(int32_t Number);
  void Update(long double Number);
  void Update(double Number) { Update(static_cast<long double>(Number)); }
  void Update(bool Flag);
};

class TXMLAttributes {
public:
  TXMLAttribute* Add(const std::wstring& Name, const std::wstring& Value);
  TXMLAttribute* Find(const std::wstring& Name) const;
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TXMLAttribute* GetValue(int32_t Index) const {
    return FItems.at(static_cast<size_t>(Index)).get();
  }
  // Removes and frees Attrib; False when it is not in this list.
  bool Delete(const TXMLAttribute* Attrib);
  // By name, locale-aware and case-sensitive.
  void Sort();

private:
  std::vector<std::unique_ptr<TXMLAttribute>> FItems;
};

class TXMLElement : public TXMLNamedObject {
public:
  virtual ~TXMLElement();
  TXMLElement(const TXMLElement&) = delete;
  TXMLElement& operator=(const TXMLElement&) = delete;

  TXMLElement* Parent() const { return FParent; }
  TXMLAttributes* Attributes() const { return FAttributes.get(); }
  TXMLText& Text() { return FText; }
  const TXMLText& Text() const { return FText; }
  TXMLUnicode* Owner() const { return FOwner; }
  int32_t Index() const { return FIndex; }
  int32_t Count() const { return FElements ? static_cast<int32_t>(FElements->size()) : 0; }
  int32_t AttributeCount() const { return FAttributes ? FAttributes->Count() : 0; }
  bool IsCDATA() const { return FIsCDATA; }

  // Appends Element (an element of the same document) to the children; an element that
  // already has a parent moves. Refused for the element itself and for its ancestors.
  bool AddElement(TXMLElement* Element);
  void RemoveElement(TXMLElement* Element);
  int32_t IndexOf(const TXMLElement* Element) const;
  TXMLElement* GetElement(int32_t Index) const;
  int32_t GetElementCount() const { return Count(); }
  int32_t GetAttributesCount() const { return AttributeCount(); }

  // Recursive: depth first in document order.
  TXMLElement* Find(const std::wstring& Name, bool Recursive) const;
  TXMLElement* ByName(const std::wstring& Name) const { return Find(Name, false); }
  int32_t GetElementCountByName(const std::wstring& Name) const;
  TXMLElement* ByNameIndexed(const std::wstring& Name, int32_t Index, bool Wrap) const;
  TXMLElement* ByNameSearch(const std::wstring& Name, const std::vector<std::wstring>& SearchFields,
                            const std::vector<std::wstring>& SearchValues,
                            int32_t SearchIndex) const;

  // The attribute, or the document's empty placeholder.
  TXMLAttribute& Attrib(const std::wstring& Name);
  bool AttribExists(const std::wstring& Name) const;
  TXMLAttribute* AddAttribute(const std::wstring& Name, const std::wstring& Value);
  TXMLAttribute* AddOrUpdateAttribute(const std::wstring& Name, const std::wstring& Value);
  void DeleteAttributeByName(const std::wstring& Name);
  void DeleteAttribute(TXMLAttribute* Attrib);
  // Copies Source's children (and attributes when MergeAttributes) under this element.
  // A snapshot is taken first, so merging an ancestor into its descendant terminates.
  void Merge(const TXMLElement* Source, bool MergeAttributes);

protected:
  friend class TXMLUnicode;
  friend class TElementList;
  TXMLElement(TXMLUnicode* Owner, TXMLElement* Parent, const std::wstring& Name);

  // The serialiser's hooks: the text after the children, and the content of a childless
  // element (False: nothing written, the caller closes with "/>").
  virtual void WriteTrailingText(TXMLUnicode& Doc, TXMLTextWriter& Writer);
  virtual bool WriteLeafContent(TXMLUnicode& Doc, TXMLTextWriter& Writer);

  bool FIsCDATA = false;

private:
  std::vector<TXMLElement*>& Children();
  void AppendChild(TXMLElement* Element);

  TXMLElement* FParent = nullptr;
  std::unique_ptr<TXMLAttributes> FAttributes;
  std::unique_ptr<std::vector<TXMLElement*>> FElements;  // refers, does not own
  TXMLText FText;
  TXMLUnicode* FOwner;
  int32_t FIndex = -1;
  bool FDoomed = false;  // marked while a sub-tree is deleted
};

// A CDATA section, named "#CDATA"; its text is the section's content.
class TCDATAElement : public TXMLElement {
protected:
  friend class TXMLUnicode;
  TCDATAElement(TXMLUnicode* Owner, TXMLElement* Parent);

  void WriteTrailingText(TXMLUnicode& Doc, TXMLTextWriter& Writer) override;
  bool WriteLeafContent(TXMLUnicode& Doc, TXMLTextWriter& Writer) override;
};

// The document's element list: owns every element; grows by 500 up to 1000, then by half.
class TElementList {
public:
  ~TElementList() { Clear(); }
  void Add(TXMLElement* Element);
  // Frees every element.
  void Clear();
  // Frees the elements marked doomed and drops them from the list.
  void FreeDoomed();
  size_t Count() const { return FItems.size(); }
  TXMLElement* Get(size_t Index) const { return FItems[Index]; }

private:
  std::vector<TXMLElement*> FItems;
};

struct TDocType {
  std::wstring dtType = L"xml";
  std::wstring dtVersion = L"1.0";
  std::wstring dtEncoding = L"UTF-8";
};

// xeNone: saving writes UTF-8, loading detects a byte-order mark (UTF-8 without one).
enum TXMLEncoding { xeNone, xeUTF8, xeUTF16LE, xeUTF16BE };

// Progress of a load: ProgressBegin with the input's size in bytes, then ProgressUpdate
// with the characters processed so far; returning False stops the load.
class IXMLUnicodeProgressNotifier {
public:
  static constexpr GUID IID = {
      0x4E004EEE, 0x6092, 0x49E6, {0xAF, 0xDD, 0x4B, 0x32, 0xB7, 0xA8, 0xAB, 0x48}};
  virtual ~IXMLUnicodeProgressNotifier() = default;
  virtual void ProgressBegin(int64_t Total) = 0;
  virtual bool ProgressUpdate(int64_t Done) = 0;
};

// Encodes UTF-16 pieces into a byte stream through a 4096-byte buffer; a lone surrogate
// is written as U+FFFD.
class TXMLTextWriter {
public:
  TXMLTextWriter(TStream& Stream, TXMLEncoding Encoding);
  ~TXMLTextWriter();
  TXMLTextWriter(const TXMLTextWriter&) = delete;
  TXMLTextWriter& operator=(const TXMLTextWriter&) = delete;

  void WritePreamble();
  void Write(std::wstring_view Text);
  void Flush();

private:
  void Put(uint32_t Code);
  TStream& FStream;
  TXMLEncoding FEncoding;
  size_t FLen = 0;
  uint8_t FBuf[4096];
};

class TXMLUnicode : public TXMLBase {
public:
  TXMLUnicode();
  ~TXMLUnicode() override;
  TXMLUnicode(const TXMLUnicode&) = delete;
  TXMLUnicode& operator=(const TXMLUnicode&) = delete;

  // ---- Writer interface (attribute writers do nothing without a current element) ----
  using TXMLBase::AddAttrib;
  using TXMLBase::WriteElement;
  using TXMLBase::WriteHex;
  void AddAttrib(const std::wstring& Name, const std::wstring& Value) override;
  void AddAttrib(const std::wstring& Name, bool Value) override;
  void AddAttrib(const std::wstring& Name, int32_t Value) override;
  void AddAttrib(const std::wstring& Name, long double Value) override;
  void AddAttrib(const std::wstring& Name, long double Value, int32_t Digits) override;
  void AddAttrib(const std::wstring& Name, int64_t Value) override;
  void AddAttrib(const std::wstring& Name, const GUID& Value) override;
  void AddAttribColor(const std::wstring& Name, uint32_t Value) override;
  void AddAttribHex(const std::wstring& Name, int32_t Value) override;
  void CreateElement(const std::wstring& Name, const std::wstring& Value) override;
  void CloseElement() override;
  void WriteElement(const std::wstring& Name, const std::wstring& Value) override;
  void WriteElement(const std::wstring& Name, const std::string& Value) override;
  void WriteElement(const std::wstring& Name, int32_t Value) override;
  void WriteElement(const std::wstring& Name, int64_t Value) override;
  void WriteElement(const std::wstring& Name, uint32_t Value) override;
  void WriteElement(const std::wstring& Name, long double Value) override;
  void WriteElement(const std::wstring& Name, bool Value) override;
  void WriteElement(const std::wstring& Name, uint16_t Value) override;
  void WriteElement(const std::wstring& Name, const GUID& Value) override;
  void WriteHex(const std::wstring& Name, uint32_t Value) override;
  void WriteHex(const std::wstring& Name, int64_t Value) override;
  void WriteDateTime(const std::wstring& Name, TDateTime Value) override;
  bool SaveToStream(TStream& Stream, bool IncludeCRLF) override;

  // ---- Building ----
  TXMLElement* CreateAndReturnElement(const std::wstring& Name, const std::wstring& Value);
  TXMLElement* CreateArray(const std::wstring& Name, const std::wstring& Value);
  void CloseArray() { CloseElement(); }
  TXMLElement* WriteElement(const std::wstring& Name, const std::wstring& Value,
                            TElementType ElementType);
  void WriteElementHex(const std::wstring& Name, uint32_t Value, int32_t Digits);
  void WriteElementBase64(const std::string& Name, const std::string& Value);
  TXMLElement* WriteCDATAElement(const std::wstring& Value);
  void AddAttribISODate(const std::wstring& Name, TDateTime Value, bool IsUTC);
  void DeleteElement(TXMLElement* Element);

  // ---- Navigation ----
  bool SetRoot();
  void SetCurrentElement(TXMLElement* Element);
  bool MoveTo(const std::wstring& Name, bool Recursive);
  bool Next(const std::wstring& Name);
  bool Up(uint16_t Levels);
  bool ElementExists(const std::wstring& Name) const;
  TXMLText& TextByName(const std::wstring& Name);
  TXMLAttribute& GetAttrib(const std::wstring& Name);
  bool AttribExists(const std::wstring& Name) const;
  // The current element's text; the placeholder without a current element.
  TXMLText& GetText();
  void PushBookMark() { FBookMarks.push_back(FCurrent); }
  void PopBookMark();
  void ClearBookMarks() { FBookMarks.clear(); }

  // ---- Paths ----
  TXMLElement* ByPath(const std::wstring& Path, TXMLElement* Element = nullptr) const;
  TXMLElement* SetPath(const std::wstring& Path);
  TXMLElement* ByPathIndexed(const std::wstring& Path, bool Wrap) const;
  TXMLElement* SetPathIndexed(const std::wstring& Path, bool Wrap);
  int32_t GetElementCountByPath(const std::wstring& Path) const;

  // ---- Lifecycle ----
  void Clear();
  void Assign(TXMLUnicode* Xml);

  // ---- Saving ----
  bool SaveToFile(const std::wstring& FileName);
  bool SaveToString(std::string& Value, bool IncludeCRLF);
  bool SaveToWideString(std::wstring& Value, bool IncludeCRLF);
  virtual void OutputText(TXMLTextWriter& Writer, std::wstring_view Text);

  // ---- Loading (never clears first; the decoder state lasts until Clear) ----
  virtual bool LoadFromFile(const std::wstring& FileName);
  virtual bool LoadFromStream(TStream& Stream, int64_t MaxRead,
                              IXMLUnicodeProgressNotifier* ProgressNotifier);
  bool LoadFromFileInMemory(const std::wstring& FileName);
  // Never reads beyond the bytes the stream holds; advances it by the bytes parsed.
  bool LoadFromMemoryStream(TMemoryStream& Stream, int64_t Size);
  bool LoadFromBuffer(const void* Buf, int64_t Size, IXMLUnicodeProgressNotifier* ProgressNotifier);
  // These feed UTF-16 characters directly; False when a closing tag finds no element.
  bool LoadFromString(const std::wstring& Value);
  bool LoadFromChar(wchar_t Value);
  void LoadFromSegment(const void* Buf, int64_t Size);
  // Four hexadecimal digits per character; std::invalid_argument for a group that is not.
  bool LoadFromEncodedString(const std::string& Value);

  // ---- Properties ----
  TXMLElement* Root() const { return FRoot; }
  TXMLElement* Elements() const { return FRoot; }
  TXMLElement* Current() const { return FCurrent; }
  void SetCurrent(TXMLElement* Element) { FCurrent = Element; }
  bool IsEOF() const { return FEOF; }
  int32_t ElementsOpen() const { return FElementsOpen; }
  TDocType& DocType() { return FDocType; }
  bool WriteDocType() const { return FWriteDocType; }
  void SetWriteDocType(bool Value) { FWriteDocType = Value; }
  TXMLEncoding ForcedEncoding() const { return FForcedEncoding; }
  void SetForcedEncoding(TXMLEncoding Value) { FForcedEncoding = Value; }
  bool WriteByteMarker() const { return FWriteByteMarker; }
  void SetWriteByteMarker(bool Value) { FWriteByteMarker = Value; }
  // Answers the message of the last failed save and clears it.
  std::wstring LastError();
  size_t ElementCount() const { return FElementList.Count(); }

  // Escaped piece of an attribute value or element text.
  void OutputEscaped(TXMLTextWriter& Writer, std::wstring_view Text);

private:
  friend class TXMLElement;

  // Creates and registers an element (a CDATA section when CData); sets no root.
  TXMLElement* NewElement(TXMLElement* Parent, const std::wstring& Name, bool CData);
  TXMLAttribute& Placeholder();
  TXMLText& PlaceholderText();
  void WriteTree(TXMLTextWriter& Writer, bool IncludeCRLF);
  bool SaveWith(TStream& Stream, bool IncludeCRLF, TXMLEncoding Encoding);

  // Parser
  bool Feed(const wchar_t* P, size_t N);
  bool FeedBytes(const uint8_t* P, size_t N, IXMLUnicodeProgressNotifier* Notifier, int64_t& Done);
  bool FeedBlock(const wchar_t* P, size_t N, IXMLUnicodeProgressNotifier* Notifier, int64_t& Done);
  bool LoadBytes(TStream* Stream, const uint8_t* Buf, int64_t Size, int64_t Total,
                 IXMLUnicodeProgressNotifier* Notifier);
  bool TagEnd();
  bool OpenStep(size_t End);
  void AttributeStep(size_t Start, size_t End);
  bool CloseStep();
  void FlushText();

  TXMLElement* FRoot = nullptr;
  TXMLElement* FCurrent = nullptr;
  bool FEOF = false;
  int32_t FElementsOpen = 0;
  TDocType FDocType;
  bool FWriteDocType = true;
  TXMLEncoding FForcedEncoding = xeNone;
  bool FWriteByteMarker = false;
  std::wstring FLastError;
  TXMLAttribute FPlaceholder;
  TXMLText FPlaceholderText;
  std::vector<TXMLElement*> FBookMarks;
  TElementList FElementList;

  // Parser state
  std::wstring FData;
  bool FInTag = false;
  bool FInQuote = false;
  bool FCheckForCData = false;
  int32_t FCDataCounter = 1;
  bool FInCData = false;
  // The section just read when its text ends in "]]": a section that follows at once and starts
  // with ">" continues it (the writer splits an end marker over two sections).
  TXMLElement* FSplitSection = nullptr;
  bool FCheckForComment = false;
  int32_t FCommentCounter = 1;
  bool FInComment = false;
  bool FCheckForDocType = false;
  int32_t FDocTypeCounter = 1;
  bool FInDocType = false;
  bool FInDocTypeData = false;

  // Decoder state, kept between loads so a character split between segments survives.
  TXMLEncoding FDecoding = xeNone;  // xeNone until the first bytes decided it
  uint8_t FPendingBytes[4] = {};
  int32_t FPendingCount = 0;
  std::wstring FDecoded;
};

}  // namespace ovXMLUnicode

using ovXMLUnicode::EXMLError;
using ovXMLUnicode::IXMLUnicodeProgressNotifier;
using ovXMLUnicode::TCDATAElement;
using ovXMLUnicode::TElementList;
using ovXMLUnicode::TElementType;
using ovXMLUnicode::TXMLEncoding;
using ovXMLUnicode::TXMLNamedObject;
using ovXMLUnicode::TXMLTextWriter;
using ovXMLUnicode::TXMLUnicode;
using enum ovXMLUnicode::TElementType;
using enum ovXMLUnicode::TXMLEncoding;
