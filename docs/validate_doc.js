// Validates an OpenAPI 2.0 document: node validate_doc.js FILE. The validator,
// @apidevtools/swagger-parser, is installed into the build directory and found through NODE_PATH.
'use strict';

const SwaggerParser = require('@apidevtools/swagger-parser');

const file = process.argv[2];
if (!file) {
  console.error('usage: node validate_doc.js FILE');
  process.exit(2);
}
SwaggerParser.validate(file)
  .then((api) => {
    const operations = Object.values(api.paths).reduce((n, item) => n + Object.keys(item).length, 0);
    console.log(`${file}: valid OpenAPI ${api.swagger}, ${operations} operations, ` +
                `${Object.keys(api.definitions).length} definitions`);
  })
  .catch((err) => {
    console.error(`${file}: ${err.message}`);
    process.exit(1);
  });
