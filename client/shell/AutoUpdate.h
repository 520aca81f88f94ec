#pragma once
// The update check's interface. The check itself is not built yet: Start
// reports nothing, so no update is ever offered.

#include <string>
#include <vector>

class IAutoUpdateListener {
public:
    virtual void OnUpdateAvailable(const std::string& company, const std::string& application,
                                   const std::string& location, const std::string& version,
                                   const std::string& offered) = 0;
    virtual void OnNoUpdate() = 0;
    virtual void OnUpdateFailed() = 0;

protected:
    ~IAutoUpdateListener() = default;
};

class AutoUpdate {
public:
    void SetUrl(const std::string& url) { m_url = url; }
    void SetApplication(const std::string& company, const std::string& application,
                        const std::string& version) {
        m_company = company;
        m_application = application;
        m_version = version;
    }
    void SetIgnoredVersion(const std::string& version) { m_ignored = version; }
    void AddListener(IAutoUpdateListener* listener) { m_listeners.push_back(listener); }
    void RemoveListener(IAutoUpdateListener* listener);
    // Would start the check on its own thread; does nothing yet.
    void Start() {}

private:
    std::string m_url;
    std::string m_company;
    std::string m_application;
    std::string m_version;
    std::string m_ignored;
    std::vector<IAutoUpdateListener*> m_listeners;
};
