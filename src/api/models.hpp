#pragma once
// The model catalogue: fetching a channel's models, and the model -> channel view.

#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace corvane {
class App;
}

namespace corvane::api {

void handleFetchModels(App& app, http::ResponseWriter& w, http::Request& r);
void handleModelsView(App& app, http::ResponseWriter& w, http::Request& r);

}  // namespace corvane::api
