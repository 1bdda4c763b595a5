// In another target: its file-private names may repeat those of clashing/.
namespace {

int helper(int x) {
  return x * 2;
}

}  // namespace
