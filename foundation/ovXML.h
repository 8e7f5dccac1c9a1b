#pragma once
// TXML: the small 8-bit XML document that holds the relay's settings file. Names are ANSI
// bytes, texts and attribute values UTF-16; the saved form is UTF-8 with the whole tree on
// the line after the declaration. The parser reads the documents this class writes.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ovStreams.h"
#include "foundation/ovXMLBase.h"

class TXML;
class TXMLElement;

struct TDocType {
  std::string dtType;
  std::string dtVersion;
  std::string dtEncoding;
};

class TXMLText {
public:
  const std::wstring& Value() const { return FValue; }
  void SetValue(const std::wstring& Value);
  long double ValueAsFloat() { return AsFloat(0); }
  void SetValueAsFloat(long double Value) { SetValue(XMLFloatToStr(Value)); }
  void Add(const std::wstring& Value) { FValue += Value; }
  void Add(std::wstring&& Value) {
    if (FValue.empty())
      FValue = std::move(Value);
    else
      FValue += Value;
  }

  std::wstring AsString(const std::wstring& Default);
  std::wstring AsWideString(const std::wstring& Default);
  int32_t AsInteger(int32_t Default);
  uint32_t AsDWORD(uint32_t Default);
  uint32_t AsDWORDHex(uint32_t Default);
  int64_t AsInt64(int64_t Default);
  bool AsBool(bool Default);
  long double AsFloat(long double Default);
  TDateTime AsDateTime(TDateTime Default);
  std::string AsBase64String(const std::string& Default);
  const wchar_t* AsPChar(const wchar_t* Default);
  bool AsGUID(GUID& Value);
  GUID AsGUID(const GUID* Default);

private:
  friend class TXML;
  void Trim();
  void Reset() {
    FValue.clear();
    FFromLoad = false;
  }
  std::wstring FValue;
  bool FFromLoad = false;  // read by the parser: unescaped, so escaped again when saved
};

class TXMLAttribute {
public:
  const std::string& Name() const { return FName; }
  const std::wstring& Value() const { return FValue; }
  void SetValue(const std::wstring& Value) {
    FValue = Value;
    FFromLoad = false;
  }

  std::wstring AsString(const std::wstring& Default);
  std::wstring AsWideString(const std::wstring& Default);
  int32_t AsInteger(int32_t Default);
  int64_t AsInt64(int64_t Default);
  uint32_t AsDWORD(uint32_t Default);
  uint32_t AsDWORDHex(uint32_t Default);
  bool AsBool(bool Default);
  float AsSingle(float Default);
  GUID AsGUID(const GUID& Default);
  GUID AsGUID(const GUID* Default);

private:
  friend class TXML;
  friend class TXMLAttributes;
  bool Named() const { return !FName.empty(); }
  void Trim();
  void Reset() {
    FName.clear();
    FValue.clear();
    FFromLoad = false;
  }
  std::string FName;
  std::wstring FValue;
  bool FFromLoad = false;
};

class TXMLAttributes {
public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TXMLAttribute* Add(const std::string& Name, const std::wstring& Value);
  TXMLAttribute* Find(const std::string& Name);
  TXMLAttribute* GetValue(int32_t Index);

private:
  std::vector<std::unique_ptr<TXMLAttribute>> FItems;
};

class TXMLElement {
public:
  TXMLElement(const TXMLElement&) = delete;
  TXMLElement& operator=(const TXMLElement&) = delete;

  const std::string& Name() const { return FName; }
  TXMLText& Text() { return FText; }
  int32_t Count() const { return FElements ? static_cast<int32_t>(FElements->size()) : 0; }
  int32_t AttributeCount() const { return FAttributes ? FAttributes->Count() : 0; }
  TXMLAttributes* Attributes() { return FAttributes.get(); }
  TXMLElement* Parent() const { return FParent; }
  int32_t Index() const { return FIndex; }
  bool Collapsed() const { return FCollapsed != nullptr; }

  void AddElement(TXMLElement* Element);
  TXMLAttribute* AddAttribute(const std::string& Name, const std::wstring& Value);
  // The attribute, or the document's shared empty attribute.
  TXMLAttribute& Attrib(const std::string& Name);
  TXMLElement* ByName(const std::string& Name) { return FindChild(Name, false); }
  TXMLElement* GetElement(int32_t Index);
  // Depth first in document order when Recursive; without recursion over the depth.
  TXMLElement* FindChild(const std::string& Name, bool Recursive);
  // Writes the element and its sub-tree; throws EStreamError on a short write.
  void WriteToStream(TStream& Stream);

private:
  friend class TXML;
  TXMLElement(TXML* Owner, TXMLElement* Parent, const std::string& Name);

  TXMLElement* FParent;
  int32_t FIndex = -1;
  std::unique_ptr<TXMLAttributes> FAttributes;
  std::unique_ptr<std::vector<TXMLElement*>> FElements;
  std::string FName;
  TXMLText FText;
  TXML* FOwner;
  std::unique_ptr<TMemoryStream> FCollapsed;
  bool FDeleting = false;  // marked while a sub-tree is being removed
};

class TXML : public TXMLBase {
public:
  TXML();
  ~TXML() override;
  TXML(const TXML&) = delete;
  TXML& operator=(const TXML&) = delete;

  // Writer interface. A name that would not read back as itself (empty, with blanks or
  // markup characters) throws std::invalid_argument and changes nothing.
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

  void WriteElementBase64(const std::string& Name, const std::string& Value);
  void DeleteElement(TXMLElement* Element);
  void Clear();
  void Assign(TXML& Xml);

  // Navigation on the current element.
  bool SetRoot();
  void SetCurrentElement(TXMLElement* Element);
  bool MoveTo(const std::wstring& Name, bool Recursive);
  bool Next(const std::string& Name);
  bool Up(uint16_t Levels);
  TXMLElement* ByPath(const std::wstring& Path);
  TXMLElement* SetPath(const std::wstring& Path);
  bool ElementExists(const std::wstring& Name);
  TXMLText& TextByName(const std::string& Name);
  TXMLAttribute& GetAttrib(const std::string& Name);
  bool AttribExists(const std::string& Name);
  TXMLText& GetText();
  void PushBookMark();
  void PopBookMark();
  void ClearBookMarks() { FBookMarks.clear(); }

  // Saving. SaveToFile writes a temporary file beside the target and replaces the target
  // only when everything was written, so a failed save leaves the old file intact.
  bool SaveToFile(const std::wstring& FileName);
  bool SaveToString(std::string& Value);
  bool SaveToClipboard() { return true; }
  bool LoadFromClipboard() { return false; }

  // Loading (never clears first; after the root's end tag further bytes are ignored).
  bool LoadFromFile(const std::wstring& FileName);
  bool LoadFromStream(TStream& Stream, int32_t MaxRead);
  bool ReadFromStream(TStream& Stream);
  // False when the bytes hold an end tag with no open element.
  bool LoadFromSegment(const void* Buf, int32_t Size);
  bool LoadFromBuffer(const void* Buf, int32_t Size);
  bool LoadFromString(const std::string& Value) {
    return LoadFromBuffer(Value.data(), static_cast<int32_t>(Value.size()));
  }

  TXMLElement* Elements() const { return FRootElement; }
  TXMLElement* Root() const { return FRootElement; }
  TXMLElement* Current() const { return FCurrentElement; }
  void SetCurrent(TXMLElement* Element) { FCurrentElement = Element; }
  bool IsEOF() const { return FEOF; }
  // Answers the text of the last save error and clears it.
  std::string LastError();
  bool WriteDocType() const { return FWriteDocType; }
  void SetWriteDocType(bool Value) { FWriteDocType = Value; }
  bool CollapseNodes() const { return FCollapseNodes; }
  void SetCollapseNodes(bool Value) { FCollapseNodes = Value; }
  int32_t CollapseLevel() const { return FCollapseLevel; }
  void SetCollapseLevel(int32_t Value) { FCollapseLevel = Value; }
  int32_t ElementCount() const { return static_cast<int32_t>(FElementList.size()); }

private:
  friend class TXMLElement;
  TXMLElement* NewElement(TXMLElement* Parent, const std::string& Name);
  TXMLElement* AddChildElement(const std::wstring& Name, const std::wstring& Text);
  void AddEscapedAttrib(const std::wstring& Name, const std::wstring& Value);
  void CollapseElement(TXMLElement* Element);
  void FreeElements(const std::vector<TXMLElement*>& Doomed);
  TXMLAttribute& DummyAttrib();
  TXMLText& DummyText();
  void WriteTree(TXMLElement* Top, std::string& Out, TStream& Stream);

  // Parser.
  // KeepTail: the bytes after the last markup character join FData for the next block.
  bool ParseBlock(const uint8_t* Buf, int32_t Size, bool KeepTail);
  void FlushData(const uint8_t* Buf);
  bool StartElement();
  bool EndElement();
  void ParseAttributes();

  TXMLElement* FRootElement = nullptr;
  TXMLElement* FCurrentElement = nullptr;
  bool FEOF = false;
  bool FTagOpen = false;
  bool FBetweenTags = false;
  bool FLastCharWasClosingSlash = false;
  std::string FData;
  int32_t FElementsOpen = 0;
  TDocType FDocType;
  TXMLAttribute FDummyAttrib;
  TXMLText FDummyText;
  int32_t FDataStart = 0;
  int32_t FDataLen = 0;
  int32_t Run = 0;
  std::vector<TXMLElement*> FBookMarks;
  std::string FLastError;
  std::vector<TXMLElement*> FElementList;
  bool FWriteDocType = true;
  bool FCollapseNodes = false;
  int32_t FCollapseLevel = 0;
};
