#pragma once
// Makes the pool's unit objects. The pool asks for a new, unconnected unit
// for every connection attempt; the product's factory makes a plain
// DoroClientThread on the product's channel (the address text does not
// choose the channel). Tests give the pool a factory of their own, for
// example one that puts each address on a channel with a test suffix.

#include <memory>
#include <string>
#include <utility>

#include "connection/DoroClientThread.h"

class DoroUnitFactory {
public:
    virtual ~DoroUnitFactory() = default;
    // A new unit that will connect to `address`. Never null.
    virtual std::shared_ptr<DoroClientThread> MakeUnit(const std::string& address) = 0;
};

// The product's factory.
class DoroDefaultUnitFactory : public DoroUnitFactory {
public:
    std::shared_ptr<DoroClientThread> MakeUnit(const std::string& /*address*/) override {
        return std::make_shared<DoroClientThread>();
    }
};

// Every unit on the channel whose segment names carry `suffix`: a test's own
// server (zav-server's ZAV_SHM_SUFFIX), whatever the address.
class DoroSuffixUnitFactory : public DoroUnitFactory {
public:
    explicit DoroSuffixUnitFactory(std::string suffix) : m_suffix(std::move(suffix)) {}
    std::shared_ptr<DoroClientThread> MakeUnit(const std::string& /*address*/) override {
        return std::make_shared<DoroClientThread>(m_suffix);
    }

private:
    std::string m_suffix;
};
