// Starts the API browser on the service's own OpenAPI document, served beside this page. The
// online validator badge is off: the browser must not call out to other hosts.
window.onload = function () {
  window.ui = SwaggerUIBundle({
    url: 'doc.json',
    dom_id: '#swagger-ui',
    deepLinking: true,
    validatorUrl: null,
    presets: [SwaggerUIBundle.presets.apis, SwaggerUIStandalonePreset],
    plugins: [SwaggerUIBundle.plugins.DownloadUrl],
    layout: 'StandaloneLayout',
  });
};
