/*
 * Describes, without any code of its own, the binary shape of the runtime objects behind toasts.
 * Each struct inherits the six slots of IInspectable (three of them from IUnknown), so its first
 * own method is slot 6, and the order of declaration is the call contract. A caller reaches a
 * factory or statics interface by class name, then moves between interfaces of one object with
 * QueryInterface and the matching id constant. Struct and id belong together: a pointer obtained
 * with one id but called through another struct would run the wrong slot. Methods report an
 * HRESULT and give results through their last parameter.
 */
#pragma once
// The few toast interfaces of the desktop's runtime that the host calls, declared here from
// their documented layouts, each up to the last slot the host calls (later slots are left
// out, which keeps the earlier ones in place). The interface ids are the documented ones.

#include <hstring.h>
#include <inspectable.h>
#include <windows.h>

#include <cstdint>

namespace mirelvoss::host::win32::winrt {

// Windows.Data.Xml.Dom.IXmlDocument: only passed on, never called.
struct IXmlDocument : IInspectable {};
// Asks a document object for the interface that CreateToastNotification takes as its content.
inline constexpr IID kXmlDocumentIid = {
    0xF7F3A506, 0x1E87, 0x42D6, {0xBC, 0xFB, 0xB8, 0xC8, 0x09, 0xFA, 0x54, 0x94}};

// Windows.Data.Xml.Dom.IXmlDocumentIO
struct IXmlDocumentIO : IInspectable {
  // Parses the text into a document that already exists; text that is not well-formed XML comes
  // back as a failed HRESULT.
  virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
};
inline constexpr IID kXmlDocumentIoIid = {
    0x6CD0E74E, 0xEE65, 0x4489, {0x9E, 0xBF, 0xCA, 0x43, 0xE8, 0x7B, 0xA6, 0x37}};

// Windows.UI.Notifications.IToastNotification: only passed on.
struct IToastNotification : IInspectable {};

// Windows.UI.Notifications.IToastNotification2
struct IToastNotification2 : IInspectable {
  // These five fill slots 6 to 10 in this order. Dropping a getter would move put_SuppressPopup up
  // from slot 10, and the call would reach another method.
  virtual HRESULT STDMETHODCALLTYPE put_Tag(HSTRING value) = 0;
  // The caller owns the string it gets and has to delete it.
  virtual HRESULT STDMETHODCALLTYPE get_Tag(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Group(HSTRING value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Group(HSTRING* value) = 0;
  // The lower-case boolean is the one-byte Windows type, not the four-byte BOOL. True puts the
  // toast in the notification centre without a popup.
  virtual HRESULT STDMETHODCALLTYPE put_SuppressPopup(boolean value) = 0;
};
inline constexpr IID kToastNotification2Iid = {
    0x9DFB9FD1, 0x143A, 0x490E, {0x90, 0xBF, 0xB9, 0xFB, 0xA7, 0x13, 0x2D, 0xE7}};

// Windows.UI.Notifications.IToastNotificationFactory
struct IToastNotificationFactory : IInspectable {
  // The new toast arrives with one reference that the caller has to release.
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument* content,
                                                            IToastNotification** value) = 0;
};
inline constexpr IID kToastNotificationFactoryIid = {
    0x04124B20, 0x82C6, 0x4229, {0xB1, 0x09, 0xFD, 0x9E, 0xD4, 0x66, 0x2B, 0x53}};

// Windows.UI.Notifications.IToastNotifier
struct IToastNotifier : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification* notification) = 0;
};

// Windows.UI.Notifications.IToastNotificationManagerStatics
struct IToastNotificationManagerStatics : IInspectable {
  // Holds slot 6, which puts CreateToastNotifierWithId in slot 7.
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING applicationId,
                                                              IToastNotifier** value) = 0;
};
inline constexpr IID kToastNotificationManagerStaticsIid = {
    0x50AC103F, 0xD235, 0x4598, {0xBB, 0xEF, 0x98, 0xFE, 0x4D, 0x1A, 0x3A, 0xD4}};

// Windows.UI.Notifications.IToastNotificationHistory
struct IToastNotificationHistory : IInspectable {
  // Slots 6 to 12. The parameters are all HSTRING, so the compiler does not notice a swapped
  // group, tag or application id.
  virtual HRESULT STDMETHODCALLTYPE RemoveGroup(HSTRING group) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveGroupWithId(HSTRING group, HSTRING applicationId) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveGroupedTagWithId(HSTRING tag, HSTRING group,
                                                           HSTRING applicationId) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveGroupedTag(HSTRING tag, HSTRING group) = 0;
  virtual HRESULT STDMETHODCALLTYPE Remove(HSTRING tag) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clear() = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearWithId(HSTRING applicationId) = 0;
};
inline constexpr IID kToastNotificationHistoryIid = {
    0x5CADDC63, 0x01D3, 0x4C97, {0x98, 0x6F, 0x05, 0x33, 0x48, 0x3F, 0xEE, 0x14}};

// Windows.Foundation.Collections.IVectorView<ToastNotification>: reached only as the answer
// of GetHistoryWithId, so its own id is not needed.
struct IToastNotificationVectorView : IInspectable {
  // The index counts from 0 and must be below get_Size; the item comes with a reference of its
  // own.
  virtual HRESULT STDMETHODCALLTYPE GetAt(UINT32 index, IToastNotification** item) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Size(UINT32* size) = 0;
};

// Windows.UI.Notifications.IToastNotificationHistory2
struct IToastNotificationHistory2 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetHistory(IToastNotificationVectorView** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHistoryWithId(HSTRING applicationId,
                                                     IToastNotificationVectorView** value) = 0;
};
inline constexpr IID kToastNotificationHistory2Iid = {
    0x3BC3D253, 0x2F31, 0x4092, {0x91, 0x29, 0x8A, 0xD5, 0xAB, 0xF0, 0x67, 0xDA}};

// Windows.UI.Notifications.IToastNotificationManagerStatics2
struct IToastNotificationManagerStatics2 : IInspectable {
  // The history hangs on this second statics interface, so it is reached by querying the first
  // one.
  virtual HRESULT STDMETHODCALLTYPE get_History(IToastNotificationHistory** value) = 0;
};
inline constexpr IID kToastNotificationManagerStatics2Iid = {
    0x7AB93C52, 0x0E48, 0x4750, {0xBA, 0x9D, 0x1A, 0x41, 0x13, 0x98, 0x18, 0x47}};

}  // namespace mirelvoss::host::win32::winrt
