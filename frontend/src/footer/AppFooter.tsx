export function AppFooter() {
  return <footer class="app-footer" />;
}
