// Docstrings of declared methods.
#include "method_table.hpp"

#include <deque>

namespace vorn::py {

const char* method_doc(const Method& method, const char* receiver) {
    // Built while method tables are initialised; never released.
    static auto* docs = new std::deque<std::string>;
    std::string doc = std::string(method.name) + "(" + receiver;
    for (std::size_t i = 0; i < method.param_count(); ++i)
        doc += std::string(", ") + method.params[i];
    doc += std::string(")\n--\n\n") + method.summary;
    return docs->emplace_back(std::move(doc)).c_str();
}

}  // namespace vorn::py
