#pragma once
// File sources with a base location: a file's address is the base location
// + "/" + its name. UrlFileRetriever serves "http://" locations (the maker's
// download location) and "file://" locations (a folder on this computer).

#include <atomic>
#include <ostream>
#include <string>

#include "shell/HttpGet.h"

namespace zavclient {

class IFileRetriever {
public:
    virtual const std::string& GetBaseUrl() = 0;
    virtual void SetBaseUrl(const std::string& url) = 0;
    // Writes the file `name` to `out`; false when it cannot be had whole.
    virtual bool RetrieveFile(const std::string& name, std::ostream& out) = 0;

protected:
    ~IFileRetriever() = default;
};

class UrlFileRetriever : public IFileRetriever {
public:
    // `cancel` (may be null) ends a running transfer when it becomes true.
    explicit UrlFileRetriever(const std::string& baseUrl, const TransferLimits& limits = {},
                              const std::atomic<bool>* cancel = nullptr);

    const std::string& GetBaseUrl() override { return m_baseUrl; }
    void SetBaseUrl(const std::string& url) override { m_baseUrl = url; }
    // Over http only an answer with status 200 counts; over "file://" only a
    // regular file of at most the body limit. Nothing is written to `out` on
    // failure.
    bool RetrieveFile(const std::string& name, std::ostream& out) override;

    // Why the last RetrieveFile failed.
    const std::string& LastError() const { return m_lastError; }

private:
    bool RetrieveLocalFile(const std::string& url, std::string& content);

    std::string m_baseUrl;
    TransferLimits m_limits;
    const std::atomic<bool>* m_cancel;
    std::string m_lastError;
};

}  // namespace zavclient
