#include "platform/win32/com_automation.h"

// clang-format off
#include <windows.h>
#include <exdisp.h>
#include <mshtml.h>
#include <oleauto.h>
// clang-format on

#include <string>
#include <utility>

namespace veltrax::platform::win32 {
namespace {

using shellwindows::Automation;
using shellwindows::AutomationBrowser;
using shellwindows::AutomationBrowsers;
using shellwindows::AutomationCollection;
using shellwindows::AutomationObject;

// Owns one reference of a COM interface.
template <class T>
class ComRef {
public:
    ComRef() = default;
    explicit ComRef(T* raw) : m_raw(raw) {}
    ~ComRef() { reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ComRef(ComRef&& other) noexcept : m_raw(std::exchange(other.m_raw, nullptr)) {}
    ComRef& operator=(ComRef&& other) noexcept {
        if (this != &other) {
            reset();
            m_raw = std::exchange(other.m_raw, nullptr);
        }
        return *this;
    }

    T* get() const { return m_raw; }
    T* operator->() const { return m_raw; }
    explicit operator bool() const { return m_raw != nullptr; }
    // For calls that hand out a new reference.
    T** out() {
        reset();
        return &m_raw;
    }
    void reset() {
        if (m_raw != nullptr) {
            m_raw->Release();
            m_raw = nullptr;
        }
    }

private:
    T* m_raw = nullptr;
};

// Clears a VARIANT whatever it holds.
class Variant {
public:
    Variant() { VariantInit(&value); }
    ~Variant() { VariantClear(&value); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    VARIANT value;
};

class Bstr {
public:
    Bstr() = default;
    ~Bstr() { SysFreeString(value); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR value = nullptr;
};

Failure comFailure(HRESULT hr, const char* what) {
    return {static_cast<long>(hr), what, "ShellWindows"};
}

std::string utf8(BSTR text) {
    if (text == nullptr) {
        return {};
    }
    const int length = static_cast<int>(SysStringLen(text));
    if (length == 0) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    }
    return out;
}

std::wstring wide(const std::string& text) {
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            size);
    }
    return out;
}

class ComObject final : public AutomationObject {
public:
    explicit ComObject(ComRef<IDispatch> dispatch) : m_dispatch(std::move(dispatch)) {}

    Result<bool> isHtmlDocument() override {
        ComRef<IHTMLDocument2> document;
        const HRESULT hr = m_dispatch->QueryInterface(
            IID_IHTMLDocument2, reinterpret_cast<void**>(document.out()));  // NOLINT
        if (SUCCEEDED(hr) && document) {
            return true;
        }
        if (hr == E_NOINTERFACE) {
            return false;
        }
        return comFailure(hr, "the document cannot be asked what it shows");
    }

    Result<std::unique_ptr<AutomationObject>> property(const std::string& name) override {
        std::wstring wideName = wide(name);
        LPOLESTR names[] = {wideName.data()};
        DISPID id = 0;
        HRESULT hr = m_dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
        if (FAILED(hr)) {
            return comFailure(hr, "the object has no such property");
        }
        DISPPARAMS none = {nullptr, nullptr, 0, 0};
        Variant result;
        hr = m_dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                                &result.value, nullptr, nullptr);
        if (FAILED(hr)) {
            return comFailure(hr, "the property cannot be read");
        }
        ComRef<IDispatch> object;
        if (V_VT(&result.value) == VT_DISPATCH && V_DISPATCH(&result.value) != nullptr) {
            V_DISPATCH(&result.value)->AddRef();
            object = ComRef<IDispatch>(V_DISPATCH(&result.value));
        } else if (V_VT(&result.value) == VT_UNKNOWN && V_UNKNOWN(&result.value) != nullptr) {
            V_UNKNOWN(&result.value)
                ->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(object.out()));  // NOLINT
        }
        if (!object) {
            return std::unique_ptr<AutomationObject>();
        }
        return std::unique_ptr<AutomationObject>(std::make_unique<ComObject>(std::move(object)));
    }

private:
    ComRef<IDispatch> m_dispatch;
};

class ComBrowser final : public AutomationBrowser {
public:
    explicit ComBrowser(ComRef<IWebBrowser2> browser) : m_browser(std::move(browser)) {}

    Result<std::unique_ptr<AutomationObject>> document() override {
        ComRef<IDispatch> document;
        const HRESULT hr = m_browser->get_Document(document.out());
        if (FAILED(hr)) {
            return comFailure(hr, "the window's document cannot be read");
        }
        if (!document) {
            return std::unique_ptr<AutomationObject>();
        }
        return std::unique_ptr<AutomationObject>(std::make_unique<ComObject>(std::move(document)));
    }
    Result<std::string> locationUrl() override {
        Bstr text;
        const HRESULT hr = m_browser->get_LocationURL(&text.value);
        if (FAILED(hr)) {
            return comFailure(hr, "the window's address cannot be read");
        }
        return utf8(text.value);
    }
    Result<std::string> locationName() override {
        Bstr text;
        const HRESULT hr = m_browser->get_LocationName(&text.value);
        if (FAILED(hr)) {
            return comFailure(hr, "the window's title cannot be read");
        }
        return utf8(text.value);
    }
    Result<std::uint64_t> hwnd() override {
        SHANDLE_PTR handle = 0;
        const HRESULT hr = m_browser->get_HWND(&handle);
        if (FAILED(hr)) {
            return comFailure(hr, "the window's handle cannot be read");
        }
        return static_cast<std::uint64_t>(static_cast<std::uintptr_t>(handle));
    }
    Result<std::string> statusText() override {
        Bstr text;
        const HRESULT hr = m_browser->get_StatusText(&text.value);
        if (FAILED(hr)) {
            return comFailure(hr, "the window's status text cannot be read");
        }
        return utf8(text.value);
    }
    Result<void> stop() override {
        if (const HRESULT hr = m_browser->Stop(); FAILED(hr)) {
            return comFailure(hr, "the window cannot be stopped");
        }
        return {};
    }
    Result<void> quit() override {
        if (const HRESULT hr = m_browser->Quit(); FAILED(hr)) {
            return comFailure(hr, "the window cannot be closed");
        }
        return {};
    }

private:
    ComRef<IWebBrowser2> m_browser;
};

// A collection element as a browser window; null when it is none.
std::unique_ptr<AutomationBrowser> asBrowser(IUnknown* element) {
    if (element == nullptr) {
        return nullptr;
    }
    ComRef<IWebBrowser2> browser;
    if (FAILED(element->QueryInterface(IID_IWebBrowser2,
                                       reinterpret_cast<void**>(browser.out()))) ||  // NOLINT
        !browser) {
        return nullptr;
    }
    return std::make_unique<ComBrowser>(std::move(browser));
}

class ComCollection final : public AutomationCollection {
public:
    explicit ComCollection(ComRef<IShellWindows> windows) : m_windows(std::move(windows)) {}

    Result<AutomationBrowsers> items() override {
        if (auto enumerated = byEnumeration()) {
            return enumerated;
        }
        return byIndex();
    }

private:
    // The collection's own enumeration, as a For Each over it walks.
    Result<AutomationBrowsers> byEnumeration() {
        ComRef<IUnknown> unknown;
        HRESULT hr = m_windows->_NewEnum(unknown.out());
        if (FAILED(hr) || !unknown) {
            return comFailure(FAILED(hr) ? hr : E_POINTER, "the windows cannot be enumerated");
        }
        ComRef<IEnumVARIANT> enumerator;
        hr = unknown->QueryInterface(IID_IEnumVARIANT,
                                     reinterpret_cast<void**>(enumerator.out()));  // NOLINT
        if (FAILED(hr) || !enumerator) {
            return comFailure(FAILED(hr) ? hr : E_POINTER, "the windows cannot be enumerated");
        }
        AutomationBrowsers browsers;
        for (;;) {
            Variant element;
            ULONG fetched = 0;
            hr = enumerator->Next(1, &element.value, &fetched);
            if (hr != S_OK || fetched != 1) {
                break;
            }
            if (V_VT(&element.value) == VT_DISPATCH || V_VT(&element.value) == VT_UNKNOWN) {
                if (auto browser = asBrowser(V_UNKNOWN(&element.value))) {
                    browsers.push_back(std::move(browser));
                }
            }
        }
        if (FAILED(hr)) {
            return comFailure(hr, "the windows cannot be enumerated");
        }
        return browsers;
    }

    Result<AutomationBrowsers> byIndex() {
        long count = 0;
        const HRESULT hr = m_windows->get_Count(&count);
        if (FAILED(hr)) {
            return comFailure(hr, "the windows cannot be counted");
        }
        AutomationBrowsers browsers;
        for (long i = 0; i < count; ++i) {
            Variant index;
            V_VT(&index.value) = VT_I4;
            V_I4(&index.value) = i;
            ComRef<IDispatch> element;
            if (SUCCEEDED(m_windows->Item(index.value, element.out()))) {
                if (auto browser = asBrowser(element.get())) {
                    browsers.push_back(std::move(browser));
                }
            }
        }
        return browsers;
    }

    ComRef<IShellWindows> m_windows;
};

class ComAutomation final : public Automation {
public:
    Result<std::unique_ptr<AutomationCollection>> createShellWindows() override {
        ComRef<IShellWindows> windows;
        const HRESULT hr =
            CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_ALL, IID_IShellWindows,
                             reinterpret_cast<void**>(windows.out()));  // NOLINT
        if (FAILED(hr) || !windows) {
            return comFailure(FAILED(hr) ? hr : E_POINTER,
                              "the shell's window collection cannot be created");
        }
        return std::unique_ptr<AutomationCollection>(
            std::make_unique<ComCollection>(std::move(windows)));
    }
};

}  // namespace

std::unique_ptr<shellwindows::Automation> makeComAutomation() {
    return std::make_unique<ComAutomation>();
}

}  // namespace veltrax::platform::win32
