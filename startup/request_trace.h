#pragma once
// The request trace: one line per request that the board makes, written when the request
// has been answered, with the time it came in (milliseconds since the trace began, at start,
// before the first transfer on the link), its service class and name, its fields decoded and
// the reply. Plain text between requests, payloads of bytes and the steps of a boot are
// summarised on lines of their own.
//
// It learns everything from the link (as a LinkTap): the handlers read and write their
// fields as they always do, and a table of the requests' layouts here names those fields.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/link_tap.h"

namespace vx {

class RequestTrace : public LinkTap {
 public:
  // Takes each line, with its line end, to wherever the trace goes.
  using Write = std::function<void(std::string_view line)>;
  // Milliseconds since the trace began.
  using Now = std::function<double()>;

  // Without a clock the trace counts from its own making.
  explicit RequestTrace(Write write, Now now = {});
  ~RequestTrace() override;  // the text not yet summarised

  void field(const LinkField& f) override;
  void timedOut() override;
  void plainText(size_t n) override;
  void requestBegins(int serviceClass) override;
  void requestEnds() override;
  void idle() override;
  void bootStep(std::string_view what) override;
  // A host path that the request in hand (or the boot step to come) led to (reached), or
  // where it looked for a file; the line ends with the paths reached, or else with where it
  // looked.
  void hostPath(std::string_view path, bool reached);

  // A field as the request moved it; bytes moved one after another are one field.
  struct Field {
    LinkField::Kind kind;
    bool fromBoard, whole, refused;
    int32_t value;
    std::string text;
  };

 private:
  // The line of a request from its class and its fields, without time stamp and line end.
  static std::string describe(int serviceClass, const std::vector<Field>& fields);
  void line(double at, std::string_view body);
  void summariseText();
  // The end of a line for the host paths told since the last line; none are kept after it.
  std::string takePaths();

  Write write_;
  Now now_;
  bool inRequest_ = false;
  int serviceClass_ = 0;
  double began_ = 0;
  std::vector<Field> fields_;
  std::vector<std::pair<std::string, bool>> paths_;  // hostPath() since the last line
  size_t text_ = 0;                                  // plain bytes not yet summarised
  double textSince_ = 0;
};

}  // namespace vx
